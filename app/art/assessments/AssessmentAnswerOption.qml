import QtQuick
import Solvane 1.0

// One answer of a post-assessment question. Frame 1: not chosen; frame 2: chosen.
// Colours are written out (brand purple #832580) since a test holds hundreds of these.
Clip {
    id: opt
    readonly property bool chosen: currentFrame === 2
    width: 820
    height: backOptionMc.height
    totalFrames: 2
    // One answer of several: a radio button to a screen reader, named by its letter and text.
    Accessible.role: Accessible.RadioButton
    Accessible.name: lblAnswerNum.text ? lblAnswerNum.text + " " + lblAnswer.text : lblAnswer.text
    Accessible.checkable: true
    Accessible.checked: chosen
    Rectangle {
        id: backOptionMc
        objectName: "backOptionMc"
        width: opt.width
        // The face grows with a long answer so the text always sits inside it.
        height: Math.max(50, lblAnswer.implicitHeight + 24)
        radius: 10
        color: opt.chosen ? "#832580" : (opt.pressed ? "#f3e8f3" : "white")
        border.width: opt.chosen ? 0 : 1
        border.color: opt.pressed ? "#832580" : "#d9d0dc"
    }
    Rectangle {
        x: 14
        width: 30; height: 30; radius: 15
        y: backOptionMc.height / 2 - 15
        color: opt.chosen ? "white" : "#f7f4f8"
        border.color: "#d9d0dc"
        Text {
            id: lblAnswerNum
            objectName: "lblAnswerNum"
            width: 30; height: 30
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: "#832580"
            font.family: "GothamBook"; font.pixelSize: 14; font.bold: true
        }
    }
    Text {
        id: lblAnswer
        objectName: "lblAnswer"
        x: 58
        width: opt.width - 76
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        color: opt.chosen ? "white" : "#2b2231"
        font.family: "GothamBook"; font.pixelSize: 16
    }
}
