import QtQuick
import QtQuick.Templates as T

// The ready-made radio button in the brand: a grey ring that turns into a thick purple
// one when chosen. Built on the controls' template alone, and its ring is a picture
// (drawn at twice the size): a form shows dozens at once while it scrolls.
// Radio buttons side by side in one parent are one exclusive set, and so are those given
// one exclusiveGroup; a chosen one stays chosen when tapped again.
T.RadioButton {
    id: control
    autoExclusive: true
    // Radio buttons of one choice that sit in separate cells share a group the code hands out.
    property T.ButtonGroup exclusiveGroup: null
    T.ButtonGroup.group: exclusiveGroup
    focusPolicy: Qt.NoFocus
    implicitWidth: 20
    implicitHeight: 22
    indicator: Image {
        y: 1
        width: 20; height: 20
        sourceSize: Qt.size(40, 40)
        smooth: true
        source: control.checked ? "assessment-ring-chosen.png"
                                : (control.pressed ? "assessment-ring-pressed.png" : "assessment-ring.png")
    }
}
