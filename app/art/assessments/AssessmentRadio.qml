import QtQuick
import QtQuick.Templates as T

// The ready-made radio button in the brand: a grey ring that turns into a thick purple
// one when chosen. Built on the controls' template alone and kept to one drawn piece,
// since a form may hold hundreds; groups are kept by the code.
T.RadioButton {
    id: control
    autoExclusive: false
    focusPolicy: Qt.NoFocus
    implicitWidth: 20
    implicitHeight: 22
    indicator: Rectangle {
        width: 20; height: 20; radius: 10
        y: 1
        color: "white"
        border.width: control.checked ? 6 : 1.5
        border.color: control.checked || control.pressed ? "#832580" : "#9d92a3"
    }
}
