import QtQuick

// A "Matrix Multiple" cell: five radio buttons, one step each, each labelled after its
// ring (label1 … label5, orange, 14 pixels, bold); a tap on a label chooses its button.
Item {
    width: 5 * 42 + 20
    height: 24
    component StepLabel: Text {
        width: 14; height: 22; y: -1
        verticalAlignment: Text.AlignVCenter
        color: "#F36B24"
        font.family: "GothamBook"; font.pixelSize: 14; font.bold: true
    }
    StepLabel { objectName: "label1"; x: 44 + 0 * 42; text: "1" }
    StepLabel { objectName: "label2"; x: 44 + 1 * 42; text: "2" }
    StepLabel { objectName: "label3"; x: 44 + 2 * 42; text: "3" }
    StepLabel { objectName: "label4"; x: 44 + 3 * 42; text: "4" }
    StepLabel { objectName: "label5"; x: 44 + 4 * 42; text: "5" }
    AssessmentRadio { objectName: "radio1"; x: 20 + 0 * 42; y: -1; width: 38 }
    AssessmentRadio { objectName: "radio2"; x: 20 + 1 * 42; y: -1; width: 38 }
    AssessmentRadio { objectName: "radio3"; x: 20 + 2 * 42; y: -1; width: 38 }
    AssessmentRadio { objectName: "radio4"; x: 20 + 3 * 42; y: -1; width: 38 }
    AssessmentRadio { objectName: "radio5"; x: 20 + 4 * 42; y: -1; width: 38 }
}
