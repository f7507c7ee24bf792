import QtQuick
import "../../../app/art/common"
import "Lines.js" as L

// The moment of a decision: marked in the brand's orange from the first frame, the facts
// that bear on it and the question itself, so the frame under the paused questions says
// what is being decided.
Rectangle {
    id: s
    property Item frame
    readonly property real k: frame ? frame.k : 1
    readonly property var lines: frame ? L.joined(frame.scene.lines) : []
    readonly property string question: lines.length ? lines[lines.length - 1] : ""
    readonly property var facts: lines.slice(0, Math.max(0, lines.length - 1))
    radius: Math.round(12 * k)
    color: "#fff3ec"
    border.color: Brand.orange; border.width: Math.max(2, Math.round(5 * k))

    Figure {
        id: fig
        patient: s.frame ? s.frame.patient : 0
        height: Math.round(s.height * 0.62)
        anchors.right: parent.right; anchors.rightMargin: Math.round(28 * s.k)
        anchors.bottom: parent.bottom; anchors.bottomMargin: Math.round(18 * s.k)
    }
    Rectangle {
        id: mark
        x: Math.round(28 * s.k); y: Math.round(26 * s.k)
        width: Math.round(78 * s.k); height: width; radius: width / 2
        color: Brand.orange
        Text { anchors.centerIn: parent; text: "?"; color: "white"
               font.family: Brand.font; font.pixelSize: Math.round(54 * s.k); font.bold: true }
    }
    Column {
        x: mark.x + mark.width + Math.round(24 * s.k); y: mark.y
        width: fig.x - x - Math.round(24 * s.k)
        readonly property real room: s.height - y - Math.round(20 * s.k)
        transformOrigin: Item.TopLeft
        scale: height > room ? room / height : 1
        spacing: Math.round(16 * s.k)
        Text {
            objectName: "questionText"
            width: parent.width; wrapMode: Text.WordWrap
            text: s.question; color: Brand.ink
            font.family: Brand.font; font.pixelSize: Math.round(30 * s.k); font.bold: true
        }
        Notes {
            width: parent.width
            k: s.k; motion: 1
            lines: s.facts
            fontSize: 19 * s.k
        }
        Text {
            width: parent.width; wrapMode: Text.WordWrap
            text: "The video stops here for your answer."; color: Brand.orangeDark
            font.family: Brand.font; font.pixelSize: Math.round(16 * s.k); font.italic: true
        }
    }
}
