import QtQuick

// Stands in for `tray`: records every notice shown; tests say whether the desktop has a tray.
QtObject {
    property bool available: true
    property var messages: []
    signal showRequested()
    signal quitRequested()
    function showTrayMessage(title, message) { messages = messages.concat([{ title: title, message: message }]) }
}
