import QtQuick
import "../../../app/art/common"
import "Lines.js" as L

// The case closes: its key points, each ticked off.
Card {
    id: s
    property Item frame
    k: frame ? frame.k : 1
    readonly property var points: frame ? L.joined(frame.scene.lines) : []
    readonly property var revealKeys: points.map(L.keysOf)
    Text {
        id: head
        x: Math.round(26 * s.k); y: Math.round(20 * s.k)
        text: "KEY POINTS"; color: Brand.orangeDark
        font.family: Brand.font; font.pixelSize: Math.round(16 * s.k); font.bold: true; font.letterSpacing: 1.2 * s.k
    }
    Column {
        id: list
        x: head.x; y: head.y + head.height + Math.round(16 * s.k)
        width: s.width - 2 * x
        readonly property real room: s.height - y - Math.round(18 * s.k)
        transformOrigin: Item.TopLeft
        scale: height > room ? room / height : 1
        spacing: Math.round(14 * s.k)
        Repeater {
            model: s.points
            Row {
                spacing: Math.round(14 * s.k)
                opacity: L.fade(s.frame, index)
                Rectangle {
                    width: Math.round(30 * s.k); height: width; radius: width / 2; color: Brand.purple
                    Text { anchors.centerIn: parent; text: index + 1; color: "white"
                           font.family: Brand.font; font.pixelSize: Math.round(16 * s.k); font.bold: true }
                }
                Text {
                    objectName: "keyPoint"
                    width: list.width - Math.round(44 * s.k)
                    wrapMode: Text.WordWrap
                    text: modelData; color: Brand.ink
                    font.family: Brand.font; font.pixelSize: Math.round(21 * s.k)
                }
            }
        }
    }
}
