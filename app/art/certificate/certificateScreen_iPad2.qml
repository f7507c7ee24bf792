import QtQuick
import Solvane 1.0

// The certificate screen: the certificate is shown in a web view laid over the
// rectangle of scrollingContainer; btnSendEmail e-mails it, btnClose leaves.
Clip {
    id: root
    property bool android: false
    readonly property int frameWidth: android ? 848 : 852
    readonly property int panelBottom: android ? 624 : 616
    width: frameWidth
    height: panelBottom

    Text {
        x: -40
        y: 2
        height: 34
        verticalAlignment: Text.AlignVCenter
        text: "Your Certificate"
        color: Brand.purple
        font.family: Brand.font; font.pixelSize: 24; font.bold: true
    }
    Rectangle { x: -60; y: 38; width: root.frameWidth + 80; height: 2; color: Brand.orange }

    Clip {
        id: closeButton
        objectName: "btnClose"
        // a 32 px disc in a 44 px tap area that reaches below it
        x: root.frameWidth - 28
        y: 0
        width: 44; height: 44
        buttonMode: true
        mouseChildren: false
        state: "_up"
        states: [ State { name: "_up" }, State { name: "disabled" } ]
        Rectangle {
            id: closeDisc
            anchors.horizontalCenter: parent.horizontalCenter
            y: 3
            width: 32; height: 32; radius: 16
            color: closeButton.pressed ? Brand.purpleDark : Brand.purple
        }
        Text { anchors.centerIn: closeDisc; text: "\u00D7"; color: "white"; font.pixelSize: 24; font.bold: true }
    }

    // The paper the certificate lies on; the web view covers the frame inside it.
    Rectangle {
        x: frame.x - 6; y: frame.y - 6
        width: frame.width + 12; height: frame.height + 12
        radius: 8
        color: Brand.paper
        border.color: Brand.line
    }
    Item {
        id: frame
        objectName: "scrollingContainer"
        x: -34; y: 58
        width: root.frameWidth + 48
        height: root.panelBottom - 58 - 72
    }

    Text {
        x: -40
        y: sendButton.y
        width: sendButton.x + 40 - 24
        height: sendButton.height
        verticalAlignment: Text.AlignVCenter
        wrapMode: Text.WordWrap
        text: "A copy of your certificate can be sent to the e-mail address of your profile."
        color: Brand.inkSoft
        font.family: Brand.font; font.pixelSize: 14
    }
    SButton {
        id: sendButton
        objectName: "btnSendEmail"
        width: 220
        x: root.frameWidth + 14 - width
        y: root.panelBottom - height - 8
    }
}
