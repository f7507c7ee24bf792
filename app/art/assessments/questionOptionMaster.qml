import QtQuick
import Solvane 1.0

// A question's header: its text (and hint) on a tinted band.
Item {
    width: 925
    height: bg.height
    Rectangle {
        id: bg
        objectName: "bg"
        width: parent.width
        height: 34
        radius: 8
        color: Brand.purpleLight
        Rectangle { width: 4; height: parent.height - 12; y: 6; x: 0; radius: 2; color: Brand.orange }
    }
    Text {
        objectName: "txt"
        x: 16; y: 5
        width: parent.width - 32
        wrapMode: Text.WordWrap
        color: Brand.ink
        font.family: Brand.font; font.pixelSize: 16; font.weight: Font.DemiBold
    }
}
