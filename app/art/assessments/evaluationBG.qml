import QtQuick
import Solvane 1.0

// The evaluation form's background: the panel that frames the form and the close button.
Clip {
    id: bg
    property bool android: false
    width: parent ? parent.width : 1024
    height: parent ? parent.height : 768
    Rectangle {
        id: contentBg
        objectName: "contentBg"
        x: bg.android ? 5 : 12
        y: 140
        width: bg.android ? 1270 : 1000
        height: bg.android ? 600 : 590
        radius: 14
        color: "white"
        border.color: Brand.line
        Item {
            width: parent.width; height: 8; clip: true
            Rectangle { width: parent.width; height: 28; radius: 14; color: Brand.orange }
        }
    }
    // Above the scrolled part, on the panel's corner.
    Clip {
        id: closeButton
        objectName: "btnClose"
        // a 32 px disc in a 44 px tap area
        x: contentBg.x + contentBg.width - 54
        y: contentBg.y - 20
        width: 44; height: 44
        state: "_up"
        states: [ State { name: "_up" }, State { name: "disabled" } ]
        Rectangle {
            anchors.centerIn: parent
            width: 32; height: 32; radius: 16
            color: closeButton.pressed ? Brand.purpleDark : Brand.purple
            border.color: "white"; border.width: 2
        }
        Text { anchors.centerIn: parent; text: "\u00D7"; color: "white"; font.pixelSize: 22; font.bold: true }
        Text { objectName: "btnLbl"; visible: false }
    }
}
