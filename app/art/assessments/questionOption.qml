import QtQuick

// A text cell of a matrix: a column heading or a row label.
Item {
    width: txt.width
    height: txt.height
    Text {
        id: txt
        objectName: "txt"
        width: 150
        wrapMode: Text.WordWrap
        textFormat: Text.PlainText
        color: "#2b2231"
        font.family: "GothamBook"; font.pixelSize: 14
    }
}
