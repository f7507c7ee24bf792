import QtQuick
import Solvane 1.0

// The intervention plan: topic blocks are added to scrollingContentMC by the code;
// popupMc asks the participant to confirm or skip the chosen plan.
Clip {
    id: root
    property bool android: false
    readonly property int frameWidth: android ? 848 : 852
    readonly property int frameHeight: android ? 584 : 576
    width: frameWidth
    height: 40 + frameHeight

    // The title and its rule stand a little above the scrolled window, so rows
    // scrolled up are cut off in a clear gap below the rule, not against it.
    // Nothing stands above y 0: the scroll extent is measured from there.
    Text {
        x: -40
        y: 0
        height: 30
        verticalAlignment: Text.AlignVCenter
        text: "Your Intervention Plan"
        color: Brand.purple
        font.family: Brand.font; font.pixelSize: 24; font.bold: true
    }
    Rectangle { x: -60; y: 33; width: root.frameWidth + 80; height: 2; color: Brand.orange }
    // The top of the scrolled window fades into the page, so what scrolls up goes soft
    // before it is cut off.
    Rectangle {
        x: -60; y: 40
        width: root.frameWidth + 80; height: 8
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#f9f4f9" }
            GradientStop { position: 1.0; color: "#00f9f4f9" }
        }
    }

    // A 32 px disc in a 44 px tap area that reaches below it.
    Clip {
        id: closeButton
        objectName: "btnClose"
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
            width: 32; height: 32; radius: 16
            color: closeButton.pressed ? Brand.purpleDark : Brand.purple
        }
        Text { anchors.centerIn: closeDisc; text: "\u00D7"; color: "white"; font.pixelSize: 24; font.bold: true }
    }

    Item {
        objectName: "scrollingContainer"
        x: 0; y: 40
        width: root.frameWidth
        height: root.frameHeight
    }

    Item {
        objectName: "scrollingContentMC"
        x: -60; y: 40
        width: root.frameWidth + 80
        Text {
            x: 30; y: 9
            width: parent.width - 60
            elide: Text.ElideRight
            text: "Choose the practice changes you will commit to: confirm a plan to download it, or skip it."
            color: Brand.inkSoft
            font.family: Brand.font; font.pixelSize: 14
        }
    }

    // The confirmation popup, over the whole stage.
    Item {
        id: popup
        objectName: "popupMc"
        property string planTitle
        x: root.android ? -236 : -106
        y: root.android ? -136 : -112
        width: root.android ? 1280 : 1024
        height: root.android ? 800 : 768
        Rectangle { anchors.fill: parent; color: "#99261b2a" }
        MouseArea { anchors.fill: parent; Accessible.ignored: true }
        Rectangle {
            id: box
            width: 540
            height: message.y + message.height + 104
            anchors.centerIn: parent
            radius: 12
            color: "white"
            border.color: Brand.line
            Rectangle { width: parent.width; height: 8; radius: 12; color: Brand.orange }
            Text {
                id: heading
                x: 30; y: 30
                width: parent.width - 90
                text: "Commit to this plan?"
                color: Brand.purple
                font.family: Brand.font; font.pixelSize: 22; font.bold: true
            }
            Text {
                id: planName
                x: 30; y: heading.y + heading.height + 10
                width: parent.width - 60
                wrapMode: Text.WordWrap
                text: popup.planTitle
                color: Brand.ink
                font.family: Brand.font; font.pixelSize: 17; font.weight: Font.DemiBold
            }
            Text {
                id: message
                x: 30; y: planName.y + planName.height + 12
                width: parent.width - 60
                wrapMode: Text.WordWrap
                lineHeight: 1.15
                text: "Confirming adds this plan to your practice commitments and opens its download in your browser. Skipping records the plan as skipped."
                color: Brand.inkSoft
                font.family: Brand.font; font.pixelSize: 15
            }
            SButton {
                objectName: "btnAgree"
                label: "Confirm and download"
                width: 240
                x: parent.width - width - 30
                y: parent.height - height - 28
            }
            SButton {
                objectName: "btnDisagree"
                label: "Skip this plan"
                fill: Brand.purple
                fillPressed: Brand.purpleDark
                width: 180
                x: 30
                y: parent.height - height - 28
            }
            Clip {
                objectName: "btnPopupClose"
                Accessible.role: Accessible.Button
                Accessible.name: "Close"
                x: parent.width - width - 18
                y: 22
                width: 30; height: 30
                buttonMode: true
                mouseChildren: false
                state: "_up"
                states: [ State { name: "_up" }, State { name: "disabled" } ]
                Rectangle { anchors.fill: parent; radius: 15; color: parent.pressed ? Brand.purpleDark : Brand.purple }
                Text { anchors.centerIn: parent; text: "\u00D7"; color: "white"; font.pixelSize: 22; font.bold: true }
            }
        }
    }
}
