import QtQuick
import Solvane 1.0

// Password reminder screen: one card in the middle of the screen area.
Clip {
    id: screen
    width: 812
    height: 560

    Rectangle {
        id: card
        x: (screen.width - width) / 2
        y: 40
        width: 520
        height: 416
        radius: 12
        color: "white"
        border.color: Brand.line
        Rectangle { width: parent.width; height: 6; radius: 3; color: Brand.orange }

        Rectangle {
            x: 40; y: 36
            width: 56; height: 56; radius: 28
            color: Brand.purpleLight
            Text {
                anchors.centerIn: parent
                text: "?"
                color: Brand.purple
                font.family: Brand.font; font.pixelSize: 30; font.bold: true
            }
        }
        Text {
            x: 112; y: 38
            text: "Forgot Password?"
            color: Brand.purple
            font.family: Brand.font; font.pixelSize: 24; font.bold: true
        }
        Text {
            x: 112; y: 72
            width: card.width - 112 - 40
            text: "We will e-mail you a temporary password. Log in with it, then choose your own password in My Account."
            color: Brand.inkSoft
            wrapMode: Text.WordWrap
            font.family: Brand.font; font.pixelSize: 14
        }

        Text {
            x: 40; y: 134
            text: "Email Address"
            color: Brand.inkSoft
            font.family: Brand.font; font.pixelSize: 13; font.weight: Font.DemiBold
        }
        SField {
            id: email
            objectName: "txtEmailAddress"
            x: 40; y: 154
            width: card.width - 80
            height: 44
            color: text === "Enter Email Address" ? "#948a99" : Brand.ink
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            Accessible.name: "Email Address"
        }

        Item {
            objectName: "ErrorTextMc"
            x: 40; y: 206
            width: card.width - 80
            height: 24
            Text {
                objectName: "lbErrorText"
                anchors.fill: parent
                verticalAlignment: Text.AlignVCenter
                color: Brand.error
                font.family: Brand.font; font.pixelSize: 14; font.weight: Font.DemiBold
                elide: Text.ElideRight
            }
        }

        SButton {
            objectName: "btnSubmit"
            x: 40; y: 240
            width: card.width - 80
            label: "SUBMIT"
        }

        Rectangle { x: 40; y: 308; width: card.width - 80; height: 1; color: Brand.line }

        SButton {
            objectName: "btnLogin"
            x: 40; y: 330
            width: 200
            label: "Back to login"
            fill: "white"; fillPressed: Brand.purpleLight; textColor: Brand.purple
            Rectangle { anchors.fill: parent; radius: 6; color: "transparent"; border.color: Brand.purple }
        }
        SButton {
            objectName: "btnRegister"
            x: card.width - 40 - width; y: 330
            width: 200
            label: "New User? Sign Up"
            fill: Brand.purple; fillPressed: Brand.purpleDark
        }
    }
}
