import QtQuick
import "../../../app/art/common"
import "Lines.js" as L

// The treatment as cards: name, dose and how it is taken, with what changed at this visit
// marked (new, dose changed, stopped).
Item {
    id: s
    property Item frame
    readonly property real k: frame ? frame.k : 1
    readonly property real m: frame ? frame.motion : 1
    readonly property var rows: frame ? frame.scene.rows.filter(function (r) { return r[0] === "medicine" }) : []
    readonly property var notes: frame ? L.joined(frame.scene.lines) : []
    readonly property var revealKeys: rows.map(function (r) { return L.keysOf(r[1] + " " + r[2]) }).concat(notes.map(L.keysOf))
    readonly property int columns: rows.length <= 2 ? Math.max(1, rows.length) : 2
    readonly property real gap: Math.round(14 * k)
    readonly property real notesHeight: notes.length > 0 ? noteList.height * noteList.scale + gap : 0
    readonly property int rowCount: Math.ceil(rows.length / columns)
    readonly property real cardW: (width - (columns - 1) * gap) / columns
    // the cards take the room the notes leave, up to a comfortable height
    readonly property real cardH: Math.min(Math.round(150 * k), (height - notesHeight - (rowCount - 1) * gap) / Math.max(1, rowCount))
    function tag(c) { return c === "new" ? "NEW" : c === "changed" ? "DOSE CHANGED" : c === "stopped" ? "STOPPED" : "" }
    function tagColour(c) { return c === "new" ? "#2e7d32" : c === "changed" ? Brand.orangeDark : Brand.inkSoft }

    Repeater {
        model: s.rows
        Card {
            id: card
            objectName: "medicineCard"
            property string change: modelData[4] || ""
            k: s.k
            accent: change === "new" ? "#2e7d32" : change === "changed" ? Brand.orange : Brand.line
            x: (index % s.columns) * (s.cardW + s.gap)
            y: Math.floor(index / s.columns) * (s.cardH + s.gap) + (1 - L.shown(s.frame, index)) * 14 * s.k
            width: s.cardW; height: s.cardH
            color: change === "stopped" ? Brand.wash : Brand.paper
            opacity: L.fade(s.frame, index)
            readonly property bool injected: /inject/i.test(modelData[3] || "")
            // a capsule, the sign of a medicine taken by mouth
            Rectangle {
                visible: !card.injected
                x: Math.round(16 * s.k); y: Math.round(16 * s.k)
                width: Math.round(18 * s.k); height: Math.round(38 * s.k); radius: width / 2
                color: card.change === "stopped" ? Brand.line : Brand.purple
                Rectangle { y: parent.height / 2; width: parent.width; height: parent.height / 2; radius: parent.radius; color: card.change === "stopped" ? Brand.line : Brand.orange }
            }
            // a pen, the sign of an injection: barrel, dose window, cap and needle
            Item {
                objectName: "injectionIcon"
                visible: card.injected
                x: Math.round(16 * s.k); y: Math.round(10 * s.k)
                width: Math.round(18 * s.k); height: Math.round(50 * s.k)
                Rectangle { x: parent.width * 0.45; width: Math.max(1, Math.round(2 * s.k)); height: Math.round(6 * s.k); color: Brand.inkSoft }
                Rectangle { y: Math.round(6 * s.k); width: parent.width; height: Math.round(10 * s.k); radius: Math.round(3 * s.k)
                            color: card.change === "stopped" ? Brand.line : Brand.orange }
                Rectangle { y: Math.round(16 * s.k); width: parent.width; height: parent.height - y; radius: Math.round(4 * s.k)
                            color: card.change === "stopped" ? Brand.line : Brand.purple
                            Rectangle { x: parent.width * 0.25; y: parent.height * 0.3; width: parent.width * 0.5; height: parent.height * 0.22
                                        radius: Math.round(2 * s.k); color: "white" } }
            }
            Column {
                x: Math.round(48 * s.k); y: Math.round(12 * s.k)
                width: parent.width - x - Math.round(14 * s.k)
                readonly property real room: card.height - y - Math.round(8 * s.k)
                transformOrigin: Item.TopLeft
                scale: height > room ? room / height : 1
                spacing: Math.round(3 * s.k)
                Item {
                    width: parent.width; height: nameText.height
                    Text {
                        id: nameText
                        objectName: "medicineName"
                        width: parent.width - (chip.visible ? chip.width + Math.round(8 * s.k) : 0)
                        wrapMode: Text.WordWrap
                        text: L.tie(modelData[1]); color: card.change === "stopped" ? Brand.inkSoft : Brand.ink
                        font.strikeout: card.change === "stopped"
                        font.family: Brand.font; font.pixelSize: Math.round(23 * s.k); font.bold: true
                    }
                    Rectangle {
                        id: chip
                        objectName: "changeChip"
                        visible: s.tag(card.change) !== ""
                        anchors.right: parent.right
                        width: chipText.implicitWidth + Math.round(14 * s.k); height: Math.round(22 * s.k); radius: height / 2
                        color: s.tagColour(card.change)
                        Text { id: chipText; anchors.centerIn: parent; text: s.tag(card.change); color: "white"
                               font.family: Brand.font; font.pixelSize: Math.round(12 * s.k); font.bold: true }
                    }
                }
                Text {
                    objectName: "doseText"
                    width: parent.width; wrapMode: Text.WordWrap
                    text: L.tie(modelData[2]); color: Brand.ink
                    font.family: Brand.font; font.pixelSize: Math.round(20 * s.k)
                }
                Text {
                    width: parent.width; wrapMode: Text.WordWrap
                    text: L.tie(modelData[3]); color: Brand.inkSoft
                    font.family: Brand.font; font.pixelSize: Math.round(16 * s.k)
                }
            }
        }
    }
    Notes {
        id: noteList
        visible: s.notes.length > 0
        // right under the cards, not at the foot of the scene
        y: s.rowCount * (s.cardH + s.gap) + Math.round(6 * s.k)
        width: s.width
        maxHeight: s.height * 0.3
        k: s.k; motion: s.m; first: s.rows.length; frame: s.frame
        lines: s.notes
        fontSize: 17 * s.k
    }
}
