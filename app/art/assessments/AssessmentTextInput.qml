import QtQuick
import Solvane 1.0

// A free-text input for an answer in the participant's own words.
TextInput {
    id: input
    width: 440
    height: 34
    leftPadding: 10
    rightPadding: 10
    verticalAlignment: TextInput.AlignVCenter
    font.family: Brand.font
    font.pixelSize: 15
    color: Brand.ink
    clip: true
    readOnly: true
    activeFocusOnPress: false
    selectByMouse: false
    maximumLength: 1000
    Text {
        anchors.fill: parent
        leftPadding: 10
        verticalAlignment: Text.AlignVCenter
        visible: input.text.length === 0 && !input.activeFocus
        text: "Please describe"
        color: "#a79dad"
        font: input.font
    }
}
