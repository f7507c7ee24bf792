import QtQuick
import Solvane 1.0

// The main clip: background, header, screen layer, footer, loading indicator, information popup.
Clip {
    id: main
    property bool android: false
    width: android ? 1280 : 1024
    height: android ? 800 : 768

    Item {
        id: bg
        objectName: "bg"
        anchors.fill: parent
        clip: true
        Rectangle {
            anchors.fill: parent
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#fbf8fb" }
                GradientStop { position: 1.0; color: "#efe6f0" }
            }
        }
        // Two soft rings in the brand colours, far in the background, partly outside the
        // stage. Pictures of the parts that show: the software renderer would paint each
        // ring whole into a pixmap of its size and then blend it at the ring's opacity,
        // about 2 ms of a start. They are these rings as the scene graph draws them, made by
        // bench/startup/ring_pictures.cpp (run it again if the rings or brand colours change):
        //   620 x 620, radius 310, border Brand.purple 70 px, opacity 0.045, placed at
        //   (width - 380, height - 400): its top left 380 x 400;
        //   360 x 360, radius 180, border Brand.orange 46 px, opacity 0.06, placed at
        //   (-170, 210): its left 170 px cut off.
        Picture {
            x: parent.width - 380; y: parent.height - 400
            source: ":/art/BackgroundRingPurple.argb"
        }
        Picture {
            x: 0; y: 210
            source: ":/art/BackgroundRingOrange.argb"
        }
    }

    Rectangle {
        id: headerBand
        width: parent.width
        height: 86
        gradient: Gradient {
            orientation: Gradient.Horizontal
            GradientStop { position: 0.0; color: Brand.purpleDark }
            GradientStop { position: 0.55; color: Brand.purple }
            GradientStop { position: 1.0; color: "#93308f" }
        }
        Rectangle { width: parent.width; height: 4; y: parent.height; color: Brand.orange }
    }

    Item {
        id: logo
        objectName: "logo"
        x: 24; y: 14
        width: 320; height: 58
        Rectangle {
            id: mark
            width: 48; height: 48; radius: 24
            anchors.verticalCenter: parent.verticalCenter
            color: Brand.orange
            Rectangle {
                anchors.centerIn: parent
                width: 38; height: 38; radius: 19
                color: "transparent"
                border.color: "#ffd9c4"; border.width: 1.5
            }
            Text {
                anchors.centerIn: parent
                anchors.verticalCenterOffset: -1
                text: "S"
                color: "white"
                font.family: Brand.font; font.pixelSize: 28; font.bold: true
            }
        }
        Column {
            anchors.left: mark.right; anchors.leftMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            spacing: -2
            Text {
                text: "Solvane"
                color: "white"
                font.family: Brand.font; font.pixelSize: 25; font.bold: true
                font.letterSpacing: 0.5
            }
            Text {
                text: "Type 2 Diabetes in Primary Care \u00B7 A Simulated Clinic"
                color: "#f1dcef"
                font.family: Brand.font; font.pixelSize: 13
            }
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
            HeaderButton { id: loginBtn; objectName: "btnLoginMc"; label: "Login"; primary: true; anchors.right: parent.right }
            HeaderButton { id: logoutBtn; objectName: "btnLogoutMc"; label: "Logout"; primary: true; anchors.right: parent.right }
        }
    }

    // What the tablet keeps that the server does not have yet; the shell sets the text.
    Text {
        id: saveStatus
        objectName: "lblSaveStatus"
        visible: false
        // Beside the welcome line (or the account buttons when it is empty), clear of the logo's text.
        readonly property Item neighbour: welcome.visible && welcome.text !== "" ? welcome : accountRow
        readonly property real welcomeLeft: welcome.x + welcome.width - Math.min(welcome.width, welcome.implicitWidth)
        anchors.right: parent.left
        anchors.rightMargin: -(neighbour === welcome ? welcomeLeft : accountRow.x) + 16
        anchors.verticalCenter: accountRow.verticalCenter
        width: Math.max(10, Math.min(implicitWidth, (neighbour === welcome ? welcomeLeft : accountRow.x) - 16 - (logo.x + logo.childrenRect.width + 12)))
        horizontalAlignment: Text.AlignRight
        color: "#fbeefa"
        font.family: Brand.font; font.pixelSize: 13
        elide: Text.ElideRight
        Accessible.role: Accessible.StaticText
        Accessible.name: text
    }

    // The welcome line, in the header beside the account buttons: a text field that is
    // also a tap target for My Account.
    Text {
        id: welcome
        objectName: "lblWelcomeUser"
        anchors.right: accountRow.left; anchors.rightMargin: 16
        anchors.verticalCenter: accountRow.verticalCenter
        width: Math.max(10, Math.min(implicitWidth, accountRow.x - 16 - (logo.x + logo.width + 16)))
        height: 30
        horizontalAlignment: Text.AlignRight
        verticalAlignment: Text.AlignVCenter
        color: "#fbeefa"
        // Empty until someone logs in, and then nothing of its weight shows: the regular
        // weight, which the first screen loads anyway, spares start-up a font of its own.
        font.family: Brand.font; font.pixelSize: 14; font.weight: text !== "" ? Font.DemiBold : Font.Normal
        elide: Text.ElideRight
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
        Rectangle { anchors.fill: parent; color: "#f4edf4" }
        Rectangle { width: parent.width; height: 1; color: Brand.line }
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
                anchors.verticalCenter: parent.verticalCenter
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
        Rectangle { anchors.fill: parent; color: "#66fbf8fb" }
        // No input handling: screens stay tappable while a request runs, and the
        // client's dialogs (above all "Network Problem") can be closed.
        Rectangle {
            anchors.centerIn: parent
            width: 150; height: 118; radius: 14
            color: "white"
            border.color: Brand.line
            Item {
                id: spinner
                anchors.horizontalCenter: parent.horizontalCenter
                y: 20
                width: 56; height: 56
                Repeater {
                    model: 12
                    Rectangle {
                        x: 25 + 22 * Math.sin(index * Math.PI / 6) - 3
                        y: 25 - 22 * Math.cos(index * Math.PI / 6) - 3
                        width: 8; height: 8; radius: 4
                        color: index % 2 ? Brand.purple : Brand.orange
                        opacity: ((index - loadingMc.currentFrame + 12) % 12) / 12 * 0.85 + 0.15
                    }
                }
            }
            Text {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.top: spinner.bottom; anchors.topMargin: 10
                text: "Loading\u2026"
                color: Brand.inkSoft
                font.family: Brand.font; font.pixelSize: 13
            }
        }
    }

    // The information popup lies over the screen layer only: the header and the footer
    // stay in reach, so another page, login or logout can be tapped while it shows.
    Item {
        id: popupMc
        objectName: "popupMc"
        anchors.fill: parent
        visible: false   // the shell shows it; hidden, its pages are not laid out at start-up
        readonly property real coverTop: 90
        Rectangle { y: popupMc.coverTop; width: parent.width; height: parent.height - popupMc.coverTop - 30; color: "#a6261b2a" }
        // The cover only holds taps meant for the screen beneath: nothing to read out.
        MouseArea { y: popupMc.coverTop; width: parent.width; height: parent.height - popupMc.coverTop - 30; Accessible.ignored: true }
        Rectangle {
            id: panel
            x: scrollingContainer.x - 28
            y: popupMc.coverTop + 6
            width: scrollingContainer.width + 56
            height: scrollingContainer.y + scrollingContainer.height + 20 - y
            radius: 12
            color: "white"
            border.color: Brand.line
            // The orange top edge, square where it meets the page.
            Rectangle { width: parent.width; height: 12; radius: 12; color: Brand.orange }
            Rectangle { width: parent.width; height: 6; y: 6; color: "white" }
            // Below the scrolling window: a rule and a hint while there is more to read.
            Rectangle {
                x: 28; width: parent.width - 56; height: 1
                y: scrollingContainer.y + scrollingContainer.height - 35 - panel.y + 6
                color: Brand.line
            }
            Text {
                x: 28
                y: scrollingContainer.y + scrollingContainer.height - 35 - panel.y + 16
                visible: pages.item !== null && pages.item.height > scrollingContainer.height - 35
                text: "Drag the page up and down to read all of it."
                color: Brand.inkSoft
                // Upright while hidden: the slanted face is looked up when the hint first shows.
                font.family: Brand.font; font.pixelSize: 12; font.italic: visible
            }
        }
        Item {
            id: scrollingContainer
            objectName: "scrollingContainer"
            x: main.android ? 236 : 106
            y: 112
            width: main.android ? 808 : 812
            height: main.height - 112 - 84
        }
        // Lines scrolled under the window's top edge, or not yet up to its bottom rule, fade
        // out there instead of being cut mid-letter; the pages start and end clear of them.
        Rectangle {
            z: 1
            x: scrollingContainer.x; y: scrollingContainer.y
            width: scrollingContainer.width - 15; height: 14
            gradient: Gradient {
                GradientStop { position: 0.0; color: "white" }
                GradientStop { position: 1.0; color: "#00ffffff" }
            }
        }
        Rectangle {
            z: 1
            x: scrollingContainer.x; y: scrollingContainer.y + scrollingContainer.height - 35 - height
            width: scrollingContainer.width - 15; height: 14
            gradient: Gradient {
                GradientStop { position: 0.0; color: "#00ffffff" }
                GradientStop { position: 1.0; color: "white" }
            }
        }
        // The pages are made the first time the popup shows, and then kept: start-up does
        // not pay for them.
        Loader {
            id: pages
            active: false
            source: "PopupPages.qml"
            onLoaded: {
                item.objectName = "scrollingContentMC"
                item.width = Qt.binding(function() { return scrollingContainer.width - 40 })
            }
        }
        onVisibleChanged: if (visible) pages.active = true
        // Beside the scrolling window, level with the page title.
        Clip {
            objectName: "btnClose"
            x: scrollingContainer.x + scrollingContainer.width - 15 + 6
            y: scrollingContainer.y - 4
            width: 32; height: 32
            buttonMode: true
            mouseChildren: false
            state: "_up"
            states: [ State { name: "_up" } ]
            Rectangle {
                anchors.fill: parent; radius: 16
                color: parent.pressed ? Brand.purpleDark : Brand.purple
            }
            // A drawn cross, so it does not depend on a glyph of the font.
            Rectangle { anchors.centerIn: parent; width: 15; height: 2.5; radius: 1; color: "white"; rotation: 45 }
            Rectangle { anchors.centerIn: parent; width: 15; height: 2.5; radius: 1; color: "white"; rotation: -45 }
        }
    }

    // Message dialogs lie over everything, the information popup included, until answered.
    Item {
        id: dialogLayerMc
        objectName: "dialogLayerMc"
        width: main.width
        height: main.height
    }
}
