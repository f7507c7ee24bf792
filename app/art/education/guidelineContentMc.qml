import QtQuick
import Solvane 1.0

// A topic block: the topic's title and the participant's score; the code adds the
// plan rows below the header and grows the block to hold them.
Clip {
    id: block
    x: 30
    width: 868
    height: 36
    Rectangle {
        anchors.fill: parent
        radius: 10
        color: Brand.paper
        border.color: Brand.line
    }
    Rectangle {
        width: parent.width; height: 36
        radius: 10
        color: Brand.purple
        Rectangle { y: 26; width: parent.width; height: 10; color: Brand.purple }
    }
    Text {
        objectName: "titleTxt"
        x: 16
        width: scorePill.x - 32
        height: 36
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
        color: "white"
        font.family: Brand.font; font.pixelSize: 16; font.bold: true
    }
    Rectangle {
        id: scorePill
        visible: score.text !== ""
        x: parent.width - width - 10
        y: 6
        width: scoreRow.implicitWidth + 20
        height: 24
        radius: 12
        color: Brand.orange
        Row {
            id: scoreRow
            anchors.centerIn: parent
            spacing: 6
            Text {
                text: "Your score"
                color: "white"
                font.family: Brand.font; font.pixelSize: 13
            }
            Text {
                id: score
                objectName: "txt1"
                color: "white"
                font.family: Brand.font; font.pixelSize: 13; font.bold: true
            }
        }
    }
}
