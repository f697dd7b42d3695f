import QtQuick
import QtTest
import "qrc:/qml/pages"
import "qrc:/qml/theme"

CorvanaTestCase {
    id: testCase
    name: "AboutPage"
    width: 1280
    height: 720

    Component { id: pageComponent; AboutPage { anchors.fill: parent } }

    function cleanup() {
        Lang.current = ""
        checkWarnings()
    }

    // The channels' buttons read in the window's language.
    function test_channels_in_the_language_data() {
        return [
            { tag: "English", lang: "en", labels: ["Website", "Telegram", "Instagram", "Discord"] },
            { tag: "Persian", lang: "fa", labels: ["وب‌سایت", "تلگرام", "اینستاگرام", "دیسکورد"] }
        ]
    }

    function test_channels_in_the_language(data) {
        Lang.current = data.lang
        const page = createTemporaryObject(pageComponent, testCase)
        const labels = ["website", "telegram", "instagram", "discord"].map(key => findChild(page, "social_" + key).label)
        compare(labels, data.labels)
    }
}
