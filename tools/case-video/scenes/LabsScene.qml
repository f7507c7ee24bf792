import QtQuick
import "../../../app/art/common"
import "Lines.js" as L

// A lab report: each test with its result, unit, reference range or goal, and an H or L
// flag beside a result outside it.
Card {
    id: s
    property Item frame
    k: frame ? frame.k : 1
    readonly property real m: frame ? frame.motion : 1
    readonly property var rows: frame ? frame.scene.rows.filter(function (r) { return r[0] === "lab" }) : []
    readonly property var notes: frame ? L.joined(frame.scene.lines) : []
    readonly property var revealKeys: rows.map(function (r) { return L.keysOf(r[1] + " " + r[2]) }).concat(notes.map(L.keysOf))
    readonly property var cols: [0.34, 0.16, 0.2, 0.22, 0.08]
    readonly property real pad: Math.round(22 * k)
    readonly property real tableW: width - 2 * pad
    function colX(i) { var x = 0; for (var c = 0; c < i; ++c) x += cols[c]; return Math.round(x * tableW) }

    Rectangle {
        id: band
        width: parent.width; height: Math.round(44 * s.k); radius: s.radius
        color: Brand.purpleLight
        Rectangle { y: parent.height - s.radius; width: parent.width; height: s.radius; color: Brand.purpleLight }
        Text {
            x: s.pad; height: parent.height; verticalAlignment: Text.AlignVCenter
            text: "LABORATORY REPORT"; color: Brand.purpleDark
            font.family: Brand.font; font.pixelSize: Math.round(16 * s.k); font.bold: true; font.letterSpacing: 1.2 * s.k
        }
    }
    Column {
        id: table
        x: s.pad; y: band.height + Math.round(8 * s.k)
        width: s.tableW
        readonly property real room: s.height - y - (s.notes.length > 0 ? noteList.height * noteList.scale + Math.round(12 * s.k) : 0) - Math.round(10 * s.k)
        transformOrigin: Item.TopLeft
        scale: height > room ? room / height : 1
        Item {
            width: parent.width; height: Math.round(34 * s.k)
            Repeater {
                model: ["Test", "Result", "Unit", "Reference / goal", "Flag"]
                Text {
                    x: s.colX(index); width: s.cols[index] * s.tableW - Math.round(8 * s.k); height: parent.height
                    verticalAlignment: Text.AlignVCenter; elide: Text.ElideRight
                    text: modelData; color: Brand.inkSoft
                    font.family: Brand.font; font.pixelSize: Math.round(15 * s.k); font.bold: true
                }
            }
            Rectangle { anchors.bottom: parent.bottom; width: parent.width; height: Math.max(1, Math.round(2 * s.k)); color: Brand.line }
        }
        Repeater {
            model: s.rows
            Item {
                id: row
                objectName: "labRow"
                readonly property bool flagged: modelData[5] === "high" || modelData[5] === "low"
                property string flag: modelData[5]
                width: table.width
                height: Math.max(Math.round(44 * s.k), cells.height + Math.round(14 * s.k))
                opacity: L.fade(s.frame, index)
                Rectangle { anchors.fill: parent; color: row.flagged ? "#fbeceb" : (index % 2 ? Brand.wash : "transparent") }
                Item {
                    id: cells
                    y: Math.round(7 * s.k); width: parent.width
                    height: Math.max(nameText.height, rangeText.height)
                    Text { id: nameText; objectName: "labName"; x: s.colX(0) + Math.round(6 * s.k); width: s.cols[0] * s.tableW - Math.round(12 * s.k)
                           wrapMode: Text.WordWrap; text: L.tie(modelData[1]); color: Brand.ink
                           font.family: Brand.font; font.pixelSize: Math.round(19 * s.k) }
                    Text { objectName: "valueText"; x: s.colX(1); width: s.cols[1] * s.tableW - Math.round(8 * s.k)
                           fontSizeMode: Text.HorizontalFit; minimumPixelSize: 10
                           text: modelData[2]; color: row.flagged ? Brand.error : Brand.ink
                           font.family: Brand.font; font.pixelSize: Math.round(20 * s.k); font.bold: true }
                    Text { objectName: "unitText"; x: s.colX(2); width: s.cols[2] * s.tableW - Math.round(8 * s.k)
                           wrapMode: Text.WordWrap; text: modelData[3]; color: Brand.inkSoft
                           font.family: Brand.font; font.pixelSize: Math.round(16 * s.k) }
                    Text { id: rangeText; objectName: "rangeText"; x: s.colX(3); width: s.cols[3] * s.tableW - Math.round(8 * s.k)
                           wrapMode: Text.WordWrap; text: L.tie(modelData[4]); color: Brand.inkSoft
                           font.family: Brand.font; font.pixelSize: Math.round(16 * s.k) }
                    Rectangle {
                        objectName: "flagChip"
                        visible: row.flagged
                        x: s.colX(4); width: Math.round(30 * s.k); height: width; radius: Math.round(6 * s.k)
                        color: Brand.error
                        Text { objectName: "flagText"; anchors.centerIn: parent; text: row.flag === "low" ? "L" : "H"; color: "white"
                               font.family: Brand.font; font.pixelSize: Math.round(17 * s.k); font.bold: true }
                    }
                }
            }
        }
    }
    Notes {
        id: noteList
        visible: s.notes.length > 0
        x: s.pad; width: s.tableW
        y: s.height - height * scale - Math.round(12 * s.k)
        maxHeight: s.height * 0.3
        k: s.k; motion: s.m; first: s.rows.length; frame: s.frame
        lines: s.notes
        fontSize: 17 * s.k
    }
}
