import QtQuick
import "../theme"

// The window's title bar: the brand, the window buttons, a drag that moves the
// window and a double click that maximises it. Window chrome keeps its places in
// both languages.
Item {
    id: bar
    signal moveStarted()
    signal minimizeClicked()
    signal maximizeClicked()
    signal closeClicked()

    height: Theme.titleBarHeight
    LayoutMirroring.enabled: false
    LayoutMirroring.childrenInherit: true

    DragHandler {
        target: null
        onActiveChanged: if (active) bar.moveStarted()
    }
    TapHandler {
        onDoubleTapped: bar.maximizeClicked()
    }
    Row {
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        spacing: 7
        Image {
            anchors.verticalCenter: parent.verticalCenter
            width: 14
            height: 14
            sourceSize: Qt.size(28, 28)
            source: "qrc:/icons/logo.svg"
            opacity: 0.4
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: "Corvana"
            color: Qt.rgba(1, 1, 1, 0.3)
            font.family: Lang.latinFont
            font.pixelSize: Theme.fontSizeSmall
        }
    }
    WindowControls {
        anchors.right: parent.right
        anchors.rightMargin: 8
        y: 6
        onMinimizeClicked: bar.minimizeClicked()
        onMaximizeClicked: bar.maximizeClicked()
        onCloseClicked: bar.closeClicked()
    }
}
