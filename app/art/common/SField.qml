import QtQuick

// A text input on a framed background. The code shows and clears its placeholder. Where it is
// placed, the art names it (Accessible.name) after the caption drawn above it.
TextInput {
    id: field
    Accessible.role: Accessible.EditableText
    property color frameColor: activeFocus ? Brand.purple : Brand.line
    width: 320
    height: 44
    leftPadding: 12
    rightPadding: 12
    verticalAlignment: TextInput.AlignVCenter
    font.family: Brand.font
    font.pixelSize: 16
    color: Brand.ink
    selectByMouse: true
    clip: true
    // Left, a field too narrow for its text shows the text's start (an address's name),
    // not where the caret stopped.
    onActiveFocusChanged: if (!activeFocus) cursorPosition = 0
    Rectangle {
        z: -1
        anchors.fill: parent
        radius: 6
        color: "white"
        border.width: field.activeFocus ? 2 : 1
        border.color: field.frameColor
    }
}
