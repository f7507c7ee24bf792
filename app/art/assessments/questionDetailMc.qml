import QtQuick
import Solvane 1.0

// One reviewed question: the question, the correct and the participant's answer, each
// option with its share of answers and a bar, and the rationale. Rows below grow with
// the texts above them.
Clip {
    id: item
    width: 820
    height: rationale.y + rationale.height

    component Caption: Text {
        color: Brand.inkSoft
        font.family: Brand.font; font.pixelSize: 13; font.bold: true
        font.capitalization: Font.AllUppercase
        font.letterSpacing: 0.6
    }
    component Field: Text {
        wrapMode: Text.WordWrap
        textFormat: Text.RichText
        color: Brand.ink
        font.family: Brand.font; font.pixelSize: 15
    }

    Rectangle {
        objectName: "lineMc"
        width: parent.width; height: 1
        color: Brand.line
    }
    Rectangle {
        id: disc
        width: 36; height: 36; radius: 18
        color: Brand.orange
        Text {
            objectName: "questionNum"
            anchors.centerIn: parent
            color: "white"
            font.family: Brand.font; font.pixelSize: 16; font.bold: true
        }
    }
    Field {
        id: questionText
        objectName: "questionText"
        x: 52; y: 6
        width: parent.width - x
        font.pixelSize: 17; font.weight: Font.DemiBold
    }

    Item {
        id: answers
        x: 52
        y: Math.max(disc.height, questionText.y + questionText.height) + 14
        width: parent.width - x
        height: userRow.y + userRow.height
        Rectangle {
            id: correctRow
            width: parent.width
            height: correctOption.height + 20
            radius: 8
            color: "#eaf6ee"
            Caption { id: c1; x: 14; y: 11; width: 150; text: "Correct answer"; color: "#2e7d4f" }
            Field { id: correctOption; objectName: "correctOption"; x: 170; y: 10; width: parent.width - x - 14 }
        }
        Rectangle {
            id: userRow
            y: correctRow.height + 8
            width: parent.width
            height: userOption.height + 20
            radius: 8
            color: Brand.purpleLight
            Caption { x: 14; y: 11; width: 150; text: "Your answer"; color: Brand.purple }
            Field { id: userOption; objectName: "userOption"; x: 170; y: 10; width: parent.width - x - 14 }
        }
    }

    Caption { id: othersCaption; objectName: "lblOthersCaption"; x: 52; y: answers.y + answers.height + 18; text: "How participants answered" }
    // One option row: its letter, text and share; a row without an option takes no room.
    component OptionRow: Item {
        id: row
        property int n: 1
        readonly property bool used: optionText.text.length > 0 || optionData.text.length > 0
        width: 520
        height: used ? Math.max(22, optionText.height) : 0
        visible: used
        Text {
            width: 26
            text: String.fromCharCode(64 + row.n) + "."
            color: Brand.purple
            font.family: Brand.font; font.pixelSize: 15; font.bold: true
        }
        Field { id: optionText; objectName: "textOption" + row.n; x: 28; width: row.width - 28 - 74 }
        Field {
            id: optionData
            objectName: "option" + row.n + "Data"
            x: row.width - 64; width: 64
            horizontalAlignment: Text.AlignRight
            color: Brand.purple
            font.bold: true
        }
    }
    OptionRow { id: row1; n: 1; x: 52; y: othersCaption.y + othersCaption.height + 10 }
    OptionRow { id: row2; n: 2; x: 52; y: row1.y + row1.height + (row1.used ? 10 : 0) }
    OptionRow { id: row3; n: 3; x: 52; y: row2.y + row2.height + (row2.used ? 10 : 0) }
    OptionRow { id: row4; n: 4; x: 52; y: row3.y + row3.height + (row3.used ? 10 : 0) }
    Item {
        objectName: "barChartMc"
        id: chart
        x: 620
        y: othersCaption.y + 4
        width: 200
        height: 130
        readonly property real base: 106
        Rectangle { x: 0; y: chart.base; width: parent.width; height: 1; color: Brand.line }
        Repeater {
            model: 4
            Item {
                x: 14 + index * 46
                width: 30
                height: chart.height
                Rectangle {
                    objectName: "barOption" + (index + 1)
                    width: 30
                    height: 0
                    // Bars stand on the base line and grow upwards.
                    y: chart.base - height
                    radius: 3
                    color: index % 2 ? Brand.orange : Brand.purple
                }
                Text {
                    y: chart.base + 6
                    width: 30
                    horizontalAlignment: Text.AlignHCenter
                    text: String.fromCharCode(65 + index)
                    color: Brand.inkSoft
                    font.family: Brand.font; font.pixelSize: 13; font.bold: true
                }
            }
        }
    }

    Item {
        id: rationale
        x: 52
        y: Math.max(row4.y + row4.height, chart.y + chart.height) + 18
        width: parent.width - x
        height: rationalText.y + rationalText.height
        Caption { id: rc; text: "Rationale" }
        Text {
            id: rationalText
            objectName: "rationalText"
            y: rc.height + 6
            width: parent.width
            wrapMode: Text.WordWrap
            textFormat: Text.RichText
            color: Brand.ink
            lineHeight: 1.12
            font.family: Brand.font; font.pixelSize: 15
        }
    }
}
