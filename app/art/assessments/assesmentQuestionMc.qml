import QtQuick
import Solvane 1.0

// One post-assessment question: its text and four answers.
Clip {
    id: q
    width: 820
    // The code names the item "questionMc<n>"; the caption shows n.
    readonly property string number: objectName.indexOf("questionMc") === 0 ? objectName.substring(10) : ""
    Text {
        id: caption
        text: q.number.length ? "Question " + q.number : ""
        color: Brand.orange
        font.family: Brand.font; font.pixelSize: 13; font.bold: true
        font.capitalization: Font.AllUppercase
        font.letterSpacing: 0.8
    }
    Text {
        objectName: "txtQuestion"
        y: 24
        width: parent.width
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        color: Brand.ink
        font.family: Brand.font; font.pixelSize: 18; font.weight: Font.DemiBold
        lineHeight: 1.1
    }
    AssessmentAnswerOption { objectName: "answerOption1"; width: q.width }
    AssessmentAnswerOption { objectName: "answerOption2"; width: q.width }
    AssessmentAnswerOption { objectName: "answerOption3"; width: q.width }
    AssessmentAnswerOption { objectName: "answerOption4"; width: q.width }
}
