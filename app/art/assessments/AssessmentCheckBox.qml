import QtQuick
import QtQuick.Templates as T

// The ready-made check box in the brand, on the controls' template.
T.CheckBox {
    id: control
    padding: 0
    focusPolicy: Qt.NoFocus
    implicitWidth: 20
    implicitHeight: 22
    indicator: Rectangle {
        width: 20; height: 20; radius: 4
        y: 1
        color: control.checked ? "#832580" : "white"
        border.width: control.checked ? 0 : 1.5
        border.color: "#9d92a3"
        Text {
            anchors.centerIn: parent
            visible: control.checked
            text: "\u2713"
            color: "white"
            font.pixelSize: 15; font.bold: true
        }
    }
}
