import QtQuick
import Solvane 1.0

// A multiple-choice row: check box, option text, and a free-text input (txtInput on
// txtBg) that is made only when the code shows it: most options have none.
Clip {
    id: row
    property bool inputShown: false
    width: 900
    height: inputArea.item ? inputArea.y + inputArea.height : txt.height
    AssessmentCheckBox { objectName: "checkBox"; y: 1 }
    Text {
        id: txt
        objectName: "txt"
        x: 32
        width: row.width - 32
        height: 24
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        textFormat: Text.PlainText
        color: "#2b2231"
        font.family: "GothamBook"; font.pixelSize: 15
    }
    Loader {
        id: inputArea
        x: 32; y: 34
        active: row.inputShown
        sourceComponent: Item {
            width: txtInput.width
            height: txtInput.height
            Rectangle {
                objectName: "txtBg"
                anchors.fill: parent
                radius: 6
                color: txtInput.readOnly ? "#f7f4f8" : "white"
                border.width: txtInput.activeFocus ? 2 : 1
                border.color: txtInput.activeFocus ? "#832580" : "#d9d0dc"
            }
            AssessmentTextInput { id: txtInput; objectName: "txtInput" }
        }
    }
}
