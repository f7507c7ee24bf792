import QtQuick
import "../../../app/art/common"
import "Lines.js" as L

// The scene's other lines, as a clinician's notes: one line of the script a paragraph.
Column {
    id: notes
    property var lines: []
    property real k: 1
    property real motion: 1
    // the frame whose reveal brings the lines in (else motion does)
    property Item frame: null
    property real fontSize: 18 * k
    property int first: 0
    // Too many lines for the room: the notes shrink rather than run out of it.
    property real maxHeight: 1e6
    transformOrigin: Item.TopLeft
    scale: height > maxHeight ? maxHeight / height : 1
    spacing: Math.round(7 * k)
    Repeater {
        model: notes.lines
        Row {
            spacing: Math.round(10 * notes.k)
            opacity: notes.frame ? L.fade(notes.frame, notes.first + index) : 0.4 + 0.6 * L.step(notes.motion, notes.first + index)
            Rectangle {
                y: Math.round(notes.fontSize * 0.5); width: Math.round(8 * notes.k); height: width; radius: width / 2
                color: Brand.purple
            }
            Text {
                objectName: "noteText"
                width: notes.width - Math.round(18 * notes.k)
                wrapMode: Text.WordWrap
                text: modelData; color: Brand.ink
                font.family: Brand.font; font.pixelSize: Math.round(notes.fontSize)
            }
        }
    }
}
