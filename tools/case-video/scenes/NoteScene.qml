import QtQuick
import "../../../app/art/common"
import "Lines.js" as L

// Lines of text on a card: what a scene without a kind of its own shows.
Item {
    id: s
    property Item frame
    readonly property real k: frame ? frame.k : 1
    readonly property var lines: frame ? L.joined(frame.scene.lines) : []
    readonly property var revealKeys: lines.map(L.keysOf)
    Card {
        k: s.k
        anchors.fill: parent
        Notes {
            x: Math.round(24 * s.k); y: Math.round(20 * s.k)
            width: parent.width - 2 * x
            k: s.k; motion: s.frame ? s.frame.motion : 1; frame: s.frame
            lines: s.lines
            fontSize: 21 * s.k
            maxHeight: parent.height - 2 * y
        }
    }
}
