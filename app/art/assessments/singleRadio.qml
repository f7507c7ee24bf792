import QtQuick

// A "Matrix Simple" cell: one radio button.
Item {
    width: 30
    height: 24
    AssessmentRadio { objectName: "radio1"; x: 5; y: 1 }
}
