import QtQuick
import Solvane 1.0

// Login screen: the course on the left, the participant's e-mail address and password on the right.
Clip {
    id: screen
    width: 812
    height: 560

    Rectangle {
        id: card
        x: (screen.width - width) / 2
        y: 24
        width: 760
        height: 500
        radius: 14
        color: "white"
        border.color: Brand.line

        // The course panel.
        Rectangle {
            id: intro
            width: 300
            height: parent.height
            radius: 14
            gradient: Gradient {
                GradientStop { position: 0.0; color: Brand.purple }
                GradientStop { position: 1.0; color: Brand.purpleDark }
            }
            // squares off the panel's inner edge
            Rectangle { x: parent.width - 14; width: 14; height: parent.height
                gradient: Gradient {
                    GradientStop { position: 0.0; color: Brand.purple }
                    GradientStop { position: 1.0; color: Brand.purpleDark }
                }
            }
            Rectangle { x: 32; y: 36; width: 44; height: 5; radius: 2; color: Brand.orange }
            Text {
                x: 32; y: 56
                width: parent.width - 64
                text: "Type 2 Diabetes in Primary Care"
                color: "white"
                wrapMode: Text.WordWrap
                font.family: Brand.font; font.pixelSize: 24; font.bold: true
                lineHeight: 1.1
            }
            Text {
                x: 32; y: 140
                width: parent.width - 64
                text: "A simulated clinic for continuing medical education."
                color: "#f1dcef"
                wrapMode: Text.WordWrap
                font.family: Brand.font; font.pixelSize: 14
                lineHeight: 1.2
            }
            Column {
                x: 32; y: 212
                width: parent.width - 64
                spacing: 16
                Repeater {
                    model: ["Three patient cases", "Personalized education", "Post-assessment", "Evaluation and certificate"]
                    Row {
                        spacing: 12
                        Rectangle {
                            width: 28; height: 28; radius: 14
                            color: Brand.orange
                            Text {
                                anchors.centerIn: parent
                                text: index + 1
                                color: "white"
                                font.family: Brand.font; font.pixelSize: 14; font.bold: true
                            }
                        }
                        Text {
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData
                            color: "white"
                            font.family: Brand.font; font.pixelSize: 15
                        }
                    }
                }
            }
            Text {
                x: 32; y: parent.height - 52
                width: parent.width - 64
                text: "CME credit on completion"
                color: "#e2c4df"
                font.family: Brand.font; font.pixelSize: 12
            }
        }

        // The form.
        Item {
            id: form
            x: intro.width + 44
            y: 0
            width: card.width - intro.width - 88
            height: card.height

            Text {
                y: 34
                text: "Participant Login"
                color: Brand.purple
                font.family: Brand.font; font.pixelSize: 26; font.bold: true
            }
            Text {
                y: 72
                width: form.width
                text: "Log in with the e-mail address and password you signed up with."
                color: Brand.inkSoft
                wrapMode: Text.WordWrap
                font.family: Brand.font; font.pixelSize: 14
            }

            Text {
                y: 128
                text: "Email Address"
                color: Brand.inkSoft
                font.family: Brand.font; font.pixelSize: 13; font.weight: Font.DemiBold
            }
            SField {
                objectName: "txtUserName"
                y: 148
                width: form.width
                color: text === "Enter Your Username" ? "#948a99" : Brand.ink
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                Accessible.name: "Email Address"
            }

            Text {
                y: 206
                text: "Password"
                color: Brand.inkSoft
                font.family: Brand.font; font.pixelSize: 13; font.weight: Font.DemiBold
            }
            SField {
                id: password
                objectName: "txtPassword"
                y: 226
                width: form.width
                echoMode: TextInput.Password
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
                Accessible.name: "Password"
            }
            // Laid over the password field: the placeholder or one "*" per character. A plain
            // text takes no taps, so they reach the field (or the background) beneath.
            Text {
                objectName: "txtPasswordDummy"
                Accessible.ignored: true
                x: password.x; y: password.y
                width: password.width; height: password.height
                leftPadding: 12; rightPadding: 12
                verticalAlignment: Text.AlignVCenter
                color: text === "Enter Your Password" ? "#948a99" : Brand.ink
                font.family: Brand.font
                font.pixelSize: text === "Enter Your Password" ? 16 : 20
                font.letterSpacing: text === "Enter Your Password" ? 0 : 2
                elide: Text.ElideRight
                textFormat: Text.PlainText
                Rectangle {
                    z: -1
                    anchors.fill: parent
                    radius: 6
                    color: "white"
                    border.width: 1
                    border.color: Brand.line
                }
            }

            Item {
                objectName: "ErrorTextMc"
                y: 280
                width: form.width
                height: 34
                Rectangle {
                    anchors.fill: parent
                    radius: 6
                    color: "#fbeceb"
                    border.color: "#f1c4c0"
                }
                Rectangle {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    width: 18; height: 18; radius: 9
                    color: Brand.error
                    Text { anchors.centerIn: parent; text: "!"; color: "white"; font.pixelSize: 12; font.bold: true }
                }
                Text {
                    objectName: "lbErrorText"
                    x: 36
                    width: parent.width - 46
                    height: parent.height
                    verticalAlignment: Text.AlignVCenter
                    color: Brand.error
                    wrapMode: Text.WordWrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    font.family: Brand.font; font.pixelSize: 13; font.weight: Font.DemiBold
                }
            }

            SButton {
                objectName: "loginBtn"
                y: 324
                width: form.width
                height: 48
                fontSize: 17
                label: "LOGIN"
            }

            Clip {
                objectName: "btnForgotPassword"
                x: (form.width - width) / 2
                y: 382
                width: forgotLbl.implicitWidth + 16
                height: 30
                buttonMode: true
                mouseChildren: false
                state: "_up"
                states: [ State { name: "_up" }, State { name: "disabled" } ]
                Text {
                    id: forgotLbl
                    objectName: "btnLbl"
                    anchors.centerIn: parent
                    text: "Forgot Password?"
                    color: Brand.purple
                    font.family: Brand.font; font.pixelSize: 14; font.underline: true
                }
            }

            Rectangle { y: 428; width: form.width; height: 1; color: Brand.line }
            Text {
                y: 442
                height: 40
                verticalAlignment: Text.AlignVCenter
                text: "New to the course?"
                color: Brand.inkSoft
                font.family: Brand.font; font.pixelSize: 14
            }
            SButton {
                objectName: "btnRegister"
                x: form.width - width
                y: 442
                width: 150
                height: 40
                fontSize: 15
                label: "Sign Up"
                fill: "white"; fillPressed: Brand.purpleLight; textColor: Brand.purple
                Rectangle { anchors.fill: parent; radius: 6; color: "transparent"; border.color: Brand.purple }
            }
        }
    }
}
