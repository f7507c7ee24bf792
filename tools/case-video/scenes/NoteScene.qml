import QtQuick
import "../../../app/art/common"
import "Lines.js" as L

// Lines of text on a card: what a scene without a kind of its own shows.
Item {
    id: s
    property Item frame
    readonly property real k: frame ? frame.k : 1
    Card {
        k: s.k
        anchors.fill: parent
        Notes {
            x: Math.round(24 * s.k); y: Math.round(20 * s.k)
            width: parent.width - 2 * x
            k: s.k; motion: s.frame ? s.frame.motion : 1
            lines: s.frame ? L.joined(s.frame.scene.lines) : []
            fontSize: 21 * s.k
            maxHeight: parent.height - 2 * y
        }
    }
}
