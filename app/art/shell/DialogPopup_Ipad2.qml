import QtQuick
import Solvane 1.0

// A one-button message dialog over the whole stage.
Clip {
    id: dlg
    width: parent ? parent.width : 1024
    height: parent ? parent.height : 768
    Rectangle { anchors.fill: parent; color: "#80261b2a" }
    MouseArea { anchors.fill: parent; Accessible.ignored: true }   // the backdrop holds taps meant for the screen beneath
    Rectangle {
        id: box
        width: 460
        height: Math.max(200, body.implicitHeight + 150)
        anchors.centerIn: parent
        radius: 12
        color: "white"
        border.color: Brand.line
        // The orange top edge, square where it meets the message.
        Rectangle { width: parent.width; height: 14; radius: 12; color: Brand.orange }
        Rectangle { width: parent.width - 2; x: 1; height: 8; y: 7; color: "white" }
        Text {
            id: title
            objectName: "txtPopupTitle"
            x: 28; y: 26; width: parent.width - 56
            color: Brand.purple
            font.family: Brand.font; font.pixelSize: 22; font.bold: true
            wrapMode: Text.WordWrap
            textFormat: Text.RichText
        }
        Text {
            id: body
            objectName: "txtPopupContent"
            x: 28; y: 70; width: parent.width - 56
            color: Brand.ink
            font.family: Brand.font; font.pixelSize: 16
            wrapMode: Text.WordWrap
            lineHeight: 1.15
            textFormat: Text.RichText
        }
    }
    SButton {
        objectName: "btnPopupOk"
        label: "Ok"
        width: 140
        x: dlg.width / 2 - width / 2
        y: box.y + box.height - height - 24
    }
    SButton {
        objectName: "btnPopupCancel"
        label: "Cancel"
        visible: false
        fill: Brand.purple
        width: 140
        x: box.x + 24
        y: box.y + box.height - height - 24
    }
}
