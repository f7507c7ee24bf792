import QtQuick
import Solvane 1.0

// The course hub: the course text and the five step buttons.
Clip {
    id: dash
    property bool android: false
    // What is known of the participant's progress: "loading", "missing" (the server's
    // statuses did not come) or "known". Only a known progress says why a step is shut.
    property string progress: "known"
    width: parent ? parent.width : 1024
    height: parent ? parent.height : 768
    readonly property real margin: android ? 64 : 44

    // A step button: frames "_up" and "disabled", label btnLbl, and a white face
    // (whiteBtnBg > btnWhiteBgMc) that a finished step hides.
    component StepButton: Clip {
        id: sb
        property int stepNo: 1
        property string note: ""
        property string artCaption: ""      // drawn caption for a button without a label field
        readonly property bool locked: state === "disabled"
        readonly property bool finished: !face.visible
        // Read as the caption it shows (the code's label or the drawn one), the note after it.
        Accessible.role: Accessible.Button
        Accessible.name: caption.text.replace(/<[^>]*>/g, "")
        Accessible.description: sb.note
        width: 170
        height: 196
        state: "_up"
        states: [
            State { name: "_up" },
            State { name: "disabled" }
        ]
        // Under the white face: the finished look.
        Rectangle {
            anchors.fill: parent
            radius: 14
            color: Brand.purple
            border.color: Brand.purpleDark
        }
        Item {
            objectName: "whiteBtnBg"
            anchors.fill: parent
            Rectangle {
                id: face
                objectName: "btnWhiteBgMc"
                anchors.fill: parent
                radius: 14
                color: sb.locked ? "#f4f1f5" : "white"
                border.width: sb.locked ? 1 : 2
                border.color: sb.locked ? Brand.line : (sb.pressed ? Brand.orangeDark : Brand.orange)
            }
        }
        Rectangle {
            id: badge
            width: 46; height: 46; radius: 23
            anchors.horizontalCenter: parent.horizontalCenter
            y: 20
            color: sb.finished ? "white" : (sb.locked ? "#cfc6d3" : Brand.orange)
            Text {
                anchors.centerIn: parent
                text: sb.finished ? "\u2713" : sb.stepNo
                color: sb.finished ? Brand.purple : "white"
                font.family: Brand.font; font.pixelSize: sb.finished ? 26 : 22; font.bold: true
            }
        }
        Text {
            id: caption
            objectName: sb.artCaption.length ? "stepCaption" : "btnLbl"
            text: sb.artCaption
            x: 12; width: parent.width - 24
            y: badge.y + badge.height + 14
            height: 44
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            color: sb.finished ? "white" : (sb.locked ? "#9a8fa0" : Brand.purple)
            font.family: Brand.font; font.pixelSize: 16; font.bold: true
        }
        Text {
            x: 12; width: parent.width - 24
            y: badge.y + badge.height + 66
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.WordWrap
            maximumLineCount: 2
            elide: Text.ElideRight
            text: sb.locked ? (dash.progress === "known" ? "Opens after the step before"
                                                         : (dash.progress === "loading" ? "Loading\u2026" : "Not loaded"))
                           : (sb.finished ? "Completed" : sb.note)
            color: sb.finished ? "#f1dcef" : (sb.locked ? "#a79dad" : Brand.inkSoft)
            font.family: Brand.font; font.pixelSize: 13
        }
    }

    Rectangle {
        id: panel
        x: dash.margin
        y: 130
        width: dash.width - 2 * dash.margin
        height: dash.android ? 300 : 280
        radius: 14
        color: "white"
        border.color: Brand.line
        Rectangle { width: 6; height: parent.height - 36; y: 18; x: 0; radius: 3; color: Brand.orange }
        Item {
            x: 30; y: 22
            width: parent.width - 60
            height: parent.height - 40
            clip: true
            Text {
                id: lblWelcomeText
                objectName: "lblWelcomeText"
                width: parent.width
                wrapMode: Text.WordWrap
                textFormat: Text.RichText
                color: Brand.ink
                font.family: Brand.font
                font.pixelSize: 15
                lineHeight: 1.12
                text: "<p><b>Welcome to the simulated clinic.</b></p><p>Work through the steps below one after the other. Each step opens when the one before it is finished.</p>"
            }
        }
    }

    Text {
        id: stepsTitle
        x: dash.margin
        y: panel.y + panel.height + 22
        text: "Your course steps"
        color: Brand.purple
        font.family: Brand.font; font.pixelSize: 18; font.bold: true
    }

    // Said while the progress is loading or could not be loaded, with a way to ask again.
    Item {
        objectName: "stepsStatusMc"
        visible: dash.progress !== "known"
        x: stepsTitle.x + stepsTitle.width + 24
        width: dash.width - dash.margin - x
        height: 32
        anchors.verticalCenter: stepsTitle.verticalCenter
        Text {
            objectName: "lblStepsStatus"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - (retry.visible ? retry.width + 16 : 0)
            text: dash.progress === "loading" ? "Loading your progress\u2026"
                                              : "Your progress could not be loaded from the course server."
            color: dash.progress === "loading" ? Brand.inkSoft : Brand.purple
            font.family: Brand.font; font.pixelSize: 14; font.bold: dash.progress !== "loading"
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        SButton {
            id: retry
            objectName: "btnRetrySteps"
            visible: dash.progress === "missing"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 130; height: 32
            fontSize: 14
            label: "Try again"
        }
    }

    Item {
        id: steps
        x: dash.margin
        y: stepsTitle.y + stepsTitle.height + 12
        width: dash.width - 2 * dash.margin
        height: 196
        readonly property real gap: 16
        readonly property real stepWidth: (width - 4 * gap) / 5
        // The path that joins the steps.
        Rectangle {
            x: steps.stepWidth / 2; y: 43
            width: steps.width - steps.stepWidth; height: 3
            color: Brand.line
        }
        StepButton { objectName: "btn2"; stepNo: 1; x: 0; width: steps.stepWidth; note: "Three patient cases" }
        StepButton { objectName: "btn2a"; stepNo: 2; x: (steps.stepWidth + steps.gap) * 1; width: steps.stepWidth
                     artCaption: "Personalized Education"; note: "Your scores and plans" }
        StepButton { objectName: "btn3"; stepNo: 3; x: (steps.stepWidth + steps.gap) * 2; width: steps.stepWidth
                     note: "10 questions, pass mark 75%" }
        StepButton { objectName: "btn4"; stepNo: 4; x: (steps.stepWidth + steps.gap) * 3; width: steps.stepWidth
                     note: "Tell us what you think" }
        StepButton { objectName: "btn5"; stepNo: 5; x: (steps.stepWidth + steps.gap) * 4; width: steps.stepWidth
                     note: "Your CME credit" }
    }

    // The case videos kept on the tablet for offline playing: a line, its bar and one button.
    Item {
        id: offline
        objectName: "offlineVideosMc"
        visible: false
        x: dash.margin
        y: steps.y + steps.height + 10
        width: steps.width
        height: 34
        Text {
            id: offlineText
            objectName: "lblOfflineVideos"
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - offlineButton.width - offlineBar.width - 32
            color: Brand.inkSoft
            font.family: Brand.font; font.pixelSize: 13
            elide: Text.ElideRight
            Accessible.role: Accessible.StaticText
            Accessible.name: text
        }
        Rectangle {
            id: offlineBar
            objectName: "offlineProgressMc"
            x: offlineText.width + 16
            anchors.verticalCenter: parent.verticalCenter
            width: 160; height: 8; radius: 4
            color: Brand.line
            property real fraction: 0
            Accessible.role: Accessible.ProgressBar
            Accessible.name: "Case videos downloaded " + Math.round(fraction * 100) + "%"
            Rectangle { width: parent.width * Math.max(0, Math.min(1, parent.fraction)); height: parent.height; radius: 4; color: Brand.orange }
        }
        SButton {
            id: offlineButton
            objectName: "btnOfflineVideos"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: 170; height: 32
            fontSize: 14
            fill: Brand.purple
            label: "Download"
        }
    }
}
