import QtQuick
import Solvane 1.0

// The main clip: background, header, screen layer, footer, loading indicator, information popup.
Clip {
    id: main
    property bool android: false
    width: android ? 1280 : 1024
    height: android ? 800 : 768

    Rectangle {
        id: bg
        objectName: "bg"
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#fbf8fb" }
            GradientStop { position: 1.0; color: "#efe7f0" }
        }
        Rectangle { width: parent.width; height: 4; y: 86; color: Brand.orange }
    }

    Rectangle {
        id: headerBand
        width: parent.width
        height: 86
        color: Brand.purple
    }

    Item {
        id: logo
        objectName: "logo"
        x: 24; y: 14
        width: 300; height: 58
        Rectangle {
            id: mark
            width: 46; height: 46; radius: 23
            anchors.verticalCenter: parent.verticalCenter
            color: Brand.orange
            Text {
                anchors.centerIn: parent
                text: "S"
                color: "white"
                font.family: Brand.font; font.pixelSize: 28; font.bold: true
            }
        }
        Column {
            anchors.left: mark.right; anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            Text { text: "Solvane"; color: "white"; font.family: Brand.font; font.pixelSize: 24; font.bold: true }
            Text { text: "Type 2 Diabetes in Primary Care"; color: "#f1dcef"; font.family: Brand.font; font.pixelSize: 13 }
        }
    }

    component HeaderButton: Clip {
        id: hb
        property alias label: btnLbl.text
        height: 30
        width: btnLbl.implicitWidth + 20
        buttonMode: true
        mouseChildren: false
        state: "_up"
        states: [ State { name: "_up" }, State { name: "_over" }, State { name: "_down" } ]
        Rectangle {
            anchors.fill: parent; radius: 15
            color: hb.pressed ? "#a1489e" : "transparent"
            border.color: "#c58cc2"; border.width: 1
        }
        Text {
            id: btnLbl
            objectName: "btnLbl"
            anchors.centerIn: parent
            color: "white"
            font.family: Brand.font; font.pixelSize: 13
        }
    }

    Row {
        id: infoRow
        anchors.right: parent.right; anchors.rightMargin: 20
        y: 12
        spacing: 8
        HeaderButton { objectName: "btnFacultyMc"; label: "Faculty" }
        HeaderButton { objectName: "btnCMEMc"; label: "CME Information" }
        HeaderButton { objectName: "btnFAQsMc"; label: "FAQs" }
        HeaderButton { objectName: "btnContactUsMc"; label: "Contact Us" }
        HeaderButton { objectName: "btnPatientResMc"; label: "Patient Resources" }
    }

    Row {
        id: accountRow
        anchors.right: parent.right; anchors.rightMargin: 20
        y: 48
        spacing: 8
        HeaderButton { objectName: "btnHomeMc"; label: "Home" }
        HeaderButton { objectName: "btnMyAccountMc"; label: "My Account" }
        // Login and logout share one place: only one of them shows.
        Item {
            width: Math.max(loginBtn.width, logoutBtn.width)
            height: 30
            HeaderButton { id: loginBtn; objectName: "btnLoginMc"; label: "Login"; anchors.right: parent.right }
            HeaderButton { id: logoutBtn; objectName: "btnLogoutMc"; label: "Logout"; anchors.right: parent.right }
        }
    }

    Clip {
        id: welcome
        objectName: "lblWelcomeUser"
        property alias text: welcomeText.text
        x: main.width - 20 - width
        y: 96
        width: Math.max(welcomeText.implicitWidth, 10)
        height: 22
        buttonMode: true
        Text {
            id: welcomeText
            color: Brand.purple
            font.family: Brand.font; font.pixelSize: 15; font.weight: Font.DemiBold
        }
    }

    // The video plane: the case videos play here, beneath the screen layer.
    Item {
        id: videoPlane
        objectName: "videoPlane"
        width: main.width
        height: main.height
    }

    // The screen layer: every screen, dialog and activity part goes in here.
    Item {
        id: clipHolderMc
        objectName: "clipHolderMc"
        width: main.width
        height: main.height
    }

    Item {
        id: footer
        width: parent.width
        height: 30
        y: parent.height - height
        Rectangle { anchors.fill: parent; color: "#f4edf4"; border.color: Brand.line }
        Text {
            objectName: "lblFooter"
            anchors.left: parent.left; anchors.leftMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            color: Brand.inkSoft
            font.family: Brand.font; font.pixelSize: 12
        }
        Clip {
            objectName: "btnDisclaimer"
            anchors.right: parent.right; anchors.rightMargin: 20
            anchors.verticalCenter: parent.verticalCenter
            width: privacyLbl.implicitWidth; height: 20
            buttonMode: true
            mouseChildren: false
            Text {
                id: privacyLbl
                objectName: "btnLbl"
                text: "Privacy Policy"
                color: Brand.purple
                font.family: Brand.font; font.pixelSize: 12; font.underline: true
            }
        }
    }

    Clip {
        id: loadingMc
        objectName: "loadingMc"
        anchors.fill: parent
        totalFrames: 12
        onVisibleChanged: visible ? play() : stop()
        Component.onCompleted: if (visible) play()
        Rectangle { anchors.fill: parent; color: "#55ffffff" }
        MouseArea { anchors.fill: parent; hoverEnabled: true }   // holds taps while loading
        Item {
            anchors.centerIn: parent
            width: 56; height: 56
            Repeater {
                model: 12
                Rectangle {
                    x: 25 + 22 * Math.sin(index * Math.PI / 6) - 3
                    y: 25 - 22 * Math.cos(index * Math.PI / 6) - 3
                    width: 8; height: 8; radius: 4
                    color: Brand.purple
                    opacity: ((index - loadingMc.currentFrame + 12) % 12) / 12 * 0.85 + 0.15
                }
            }
        }
    }

    Item {
        id: popupMc
        objectName: "popupMc"
        anchors.fill: parent
        Rectangle { anchors.fill: parent; color: "#99261b2a" }
        MouseArea { anchors.fill: parent }   // the page beneath waits while the popup is open
        Rectangle {
            id: panel
            x: (main.android ? 236 : 106) - 28
            y: 112 - 44
            width: scrollingContainer.width + 56
            height: scrollingContainer.height + 70
            radius: 12
            color: "white"
            border.color: Brand.line
            Rectangle { width: parent.width; height: 8; radius: 12; color: Brand.orange }
        }
        Item {
            id: scrollingContainer
            objectName: "scrollingContainer"
            x: main.android ? 236 : 106
            y: 112
            width: main.android ? 808 : 812
            height: main.height - 112 - 84
        }
        PopupPages {
            objectName: "scrollingContentMC"
            width: scrollingContainer.width - 20
        }
        Clip {
            objectName: "btnClose"
            x: panel.x + panel.width - 44
            y: panel.y + 14
            width: 30; height: 30
            buttonMode: true
            mouseChildren: false
            state: "_up"
            states: [ State { name: "_up" } ]
            Rectangle { anchors.fill: parent; radius: 15; color: Brand.purple }
            Text { anchors.centerIn: parent; text: "\u00D7"; color: "white"; font.pixelSize: 22; font.bold: true }
        }
    }
}
