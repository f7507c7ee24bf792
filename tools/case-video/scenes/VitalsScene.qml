import QtQuick
import "../../../app/art/common"
import "Lines.js" as L

// Vital signs as instrument cards: the value large with its unit, the goal under it, and a
// value outside its goal marked in red with its flag.
Item {
    id: s
    property Item frame
    readonly property real k: frame ? frame.k : 1
    readonly property real m: frame ? frame.motion : 1
    readonly property var rows: frame ? frame.scene.rows.filter(function (r) { return r[0] === "vital" }) : []
    readonly property var notes: frame ? L.joined(frame.scene.lines) : []
    readonly property var revealKeys: rows.map(function (r) { return L.keysOf(r[1] + " " + r[2]) }).concat(notes.map(L.keysOf))
    readonly property int columns: rows.length <= 3 ? Math.max(1, rows.length) : rows.length === 4 ? 2 : 3
    readonly property real gap: Math.round(16 * k)
    readonly property real notesHeight: notes.length > 0 ? Math.min(height * 0.3, noteList.height * noteList.scale + gap) : 0
    readonly property int rowCount: Math.ceil(rows.length / columns)
    readonly property real cardW: (width - (columns - 1) * gap) / columns
    readonly property real cardH: Math.min(Math.round(170 * k), (height - notesHeight - (rowCount - 1) * gap) / Math.max(1, rowCount))

    Repeater {
        model: s.rows
        Card {
            id: card
            objectName: "vitalCard"
            readonly property bool flagged: modelData[5] === "high" || modelData[5] === "low"
            property string flag: modelData[5]
            k: s.k
            accent: flagged ? Brand.error : Brand.line
            x: (index % s.columns) * (s.cardW + s.gap)
            y: Math.floor(index / s.columns) * (s.cardH + s.gap) + (1 - L.shown(s.frame, index)) * 14 * s.k
            width: s.cardW; height: s.cardH
            opacity: L.fade(s.frame, index)
            Text {
                id: name
                x: Math.round(18 * s.k); y: Math.round(12 * s.k)
                width: parent.width - 2 * x - (chip.visible ? chip.width + Math.round(8 * s.k) : 0)
                elide: Text.ElideRight
                text: modelData[1].toUpperCase(); color: Brand.inkSoft
                font.family: Brand.font; font.pixelSize: Math.round(14 * s.k); font.bold: true; font.letterSpacing: 0.8 * s.k
            }
            Rectangle {
                id: chip
                objectName: "flagChip"
                visible: card.flagged
                anchors.right: parent.right; anchors.rightMargin: Math.round(12 * s.k); y: Math.round(10 * s.k)
                width: chipText.implicitWidth + Math.round(16 * s.k); height: Math.round(24 * s.k); radius: height / 2
                color: Brand.error
                Text { id: chipText; objectName: "flagText"; anchors.centerIn: parent
                       text: card.flag === "low" ? "LOW" : "HIGH"; color: "white"
                       font.family: Brand.font; font.pixelSize: Math.round(13 * s.k); font.bold: true }
            }
            Text {
                id: value
                objectName: "valueText"
                x: name.x; y: name.y + name.height + Math.round(4 * s.k)
                width: parent.width - 2 * x
                height: Math.max(10, parent.height - y - goal.height - Math.round(12 * s.k))
                fontSizeMode: Text.Fit; minimumPixelSize: 10
                verticalAlignment: Text.AlignVCenter
                textFormat: Text.StyledText
                text: modelData[2] + " <font size=\"2\">" + modelData[3] + "</font>"
                color: card.flagged ? Brand.error : Brand.ink
                font.family: Brand.font; font.pixelSize: Math.round(46 * s.k); font.bold: true
            }
            Text {
                id: goal
                objectName: "goalText"
                x: name.x; anchors.bottom: parent.bottom; anchors.bottomMargin: Math.round(10 * s.k)
                width: parent.width - 2 * x
                elide: Text.ElideRight
                text: modelData[4] ? L.tie(modelData[4].charAt(0).toUpperCase() + modelData[4].slice(1)) : " "
                color: Brand.inkSoft
                font.family: Brand.font; font.pixelSize: Math.round(15 * s.k)
            }
        }
    }
    Notes {
        id: noteList
        visible: s.notes.length > 0
        y: s.height - s.notesHeight + s.gap
        width: s.width
        maxHeight: s.height * 0.3 - s.gap
        k: s.k; motion: s.m; first: s.rows.length; frame: s.frame
        lines: s.notes
        fontSize: 18 * s.k
    }
}
