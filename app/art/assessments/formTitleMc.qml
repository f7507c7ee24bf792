import QtQuick
import Solvane 1.0

// The form's title, as drawn.
Item {
    width: 925
    height: 78
    Text {
        x: 15; y: 4
        text: "Evaluation Form"
        color: Brand.purple
        font.family: Brand.font; font.pixelSize: 28; font.bold: true
    }
    Text {
        x: 15; y: 44
        width: parent.width - 15
        text: "Tell us what you thought of this activity. Your answers help us plan the next one."
        wrapMode: Text.WordWrap
        color: Brand.inkSoft
        font.family: Brand.font; font.pixelSize: 15
    }
}
