import QtQuick
import "../../../app/art/common"
import "Lines.js" as L

// The consulting room: the patient on the chair by the desk, their own words in speech
// bubbles, and what the clinician notes on a card.
Item {
    id: s
    property Item frame
    readonly property real k: frame ? frame.k : 1
    readonly property real m: frame ? frame.motion : 1
    readonly property var all: frame ? L.joined(frame.scene.lines) : []
    readonly property var speech: all.filter(L.isSpeech).map(L.unquote)
    readonly property var notes: all.filter(function (l) { return !L.isSpeech(l) })
    readonly property var revealKeys: speech.map(L.keysOf).concat(notes.map(L.keysOf))

    // A phone call ("... - phone call"): the patient at home on the phone, not in the room.
    readonly property bool phone: frame ? /phone/i.test(frame.scene.title) : false

    // the room
    Item {
        id: room
        width: Math.round(parent.width * 0.36); height: parent.height
        clip: true
        Rectangle { anchors.fill: parent; radius: Math.round(10 * s.k); color: s.phone ? "#f6ead8" : Brand.purpleLight }
        // window
        Rectangle {
            x: Math.round(parent.width * 0.12); y: Math.round(parent.height * 0.08)
            width: Math.round(parent.width * 0.46); height: Math.round(parent.height * 0.3)
            color: "#cfe6f5"; border.color: "white"; border.width: Math.round(6 * s.k)
            Rectangle { anchors.centerIn: parent; width: Math.round(4 * s.k); height: parent.height; color: "white" }
        }
        // desk with the screen the clinician reads from
        Rectangle {
            visible: !s.phone
            x: Math.round(parent.width * 0.66); y: Math.round(parent.height * 0.5)
            width: parent.width; height: Math.round(parent.height * 0.06); color: "#8a6a55"
        }
        Rectangle {
            visible: !s.phone
            x: Math.round(parent.width * 0.72); y: Math.round(parent.height * 0.34)
            width: Math.round(parent.width * 0.24); height: Math.round(parent.height * 0.16)
            radius: Math.round(4 * s.k); color: Brand.ink
            Rectangle { anchors.fill: parent; anchors.margins: Math.round(4 * s.k); color: "#9fd3c7" }
        }
        Rectangle { y: Math.round(parent.height * 0.86); width: parent.width; height: parent.height; color: "#d8c8b6" }
        Figure {
            id: seatedFigure
            objectName: "patientFigure"
            patient: s.frame ? s.frame.patient : 0
            height: Math.round(room.height * 0.62)
            x: Math.round(room.width * 0.1)
            y: Math.round(room.height * 0.86) - height + Math.round(4 * s.k)
        }
        // at home: a lamp on a side table, and the phone at his ear with the call's sound
        Item {
            visible: s.phone
            anchors.fill: parent
            Rectangle { x: Math.round(room.width * 0.68); y: Math.round(room.height * 0.62); width: Math.round(room.width * 0.26)
                        height: Math.round(6 * s.k); color: "#8a6a55" }
            Rectangle { x: Math.round(room.width * 0.8); y: Math.round(room.height * 0.62); width: Math.round(4 * s.k)
                        height: Math.round(room.height * 0.24); color: "#8a6a55" }
            Rectangle { x: Math.round(room.width * 0.795); y: Math.round(room.height * 0.46); width: Math.round(4 * s.k)
                        height: Math.round(room.height * 0.16); color: Brand.inkSoft }
            Rectangle { x: Math.round(room.width * 0.72); y: Math.round(room.height * 0.38); width: Math.round(room.width * 0.2)
                        height: Math.round(room.height * 0.09); radius: Math.round(4 * s.k); color: "#f2c14e" }
            Rectangle {
                objectName: "phone"
                // in the seated figure's hand, held up on speaker
                x: seatedFigure.x + seatedFigure.width * 0.92; y: seatedFigure.y + seatedFigure.height * 0.47
                width: Math.round(13 * s.k); height: Math.round(24 * s.k); radius: Math.round(3 * s.k)
                rotation: -15; color: Brand.ink
                Rectangle { anchors.fill: parent; anchors.margins: Math.round(2 * s.k); radius: Math.round(2 * s.k); color: "#9fd3c7" }
            }
            Repeater {
                model: 3
                Rectangle {
                    x: seatedFigure.x + seatedFigure.width * 0.92 + Math.round((16 + 8 * index) * s.k)
                    y: seatedFigure.y + seatedFigure.height * 0.47 - Math.round((8 + 6 * index) * s.k)
                    width: Math.round((14 + 10 * index) * s.k); height: width; radius: width / 2
                    color: "transparent"; border.color: Brand.purple; border.width: Math.max(1, Math.round(2 * s.k))
                    opacity: 0.8 - 0.2 * index
                }
            }
        }
    }

    // speech bubbles, then the notes
    Column {
        id: talk
        x: room.width + Math.round(22 * s.k)
        width: parent.width - x
        readonly property real room: s.height
        transformOrigin: Item.TopLeft
        scale: height > room ? room / height : 1
        spacing: Math.round(14 * s.k)
        Repeater {
            model: s.speech
            Item {
                width: talk.width
                height: bubble.height
                opacity: L.fade(s.frame, index)
                // the tail points back at the patient
                Rectangle {
                    x: Math.round(4 * s.k); y: Math.round(18 * s.k)
                    width: Math.round(22 * s.k); height: width; rotation: 45
                    color: "white"; border.color: Brand.line
                }
                Rectangle {
                    id: bubble
                    x: Math.round(14 * s.k)
                    width: parent.width - x
                    height: said.height + 2 * Math.round(14 * s.k)
                    radius: Math.round(18 * s.k)
                    color: "white"; border.color: Brand.line
                    Text {
                        id: said
                        objectName: "speechText"
                        x: Math.round(20 * s.k); y: Math.round(14 * s.k)
                        width: parent.width - 2 * x
                        wrapMode: Text.WordWrap
                        text: "“" + modelData + "”"; color: Brand.ink
                        font.family: Brand.font; font.pixelSize: Math.round(21 * s.k); font.italic: true
                    }
                }
            }
        }
        Card {
            visible: s.notes.length > 0
            k: s.k
            width: talk.width
            height: noteList.height + 2 * Math.round(16 * s.k)
            opacity: s.frame && s.frame.reveal >= 0 ? L.shown(s.frame, s.speech.length) : 0.4 + 0.6 * L.step(s.m, s.speech.length)
            Rectangle { width: Math.round(6 * s.k); height: parent.height; radius: Math.round(3 * s.k); color: Brand.purple }
            Notes {
                id: noteList
                x: Math.round(22 * s.k); y: Math.round(16 * s.k)
                width: parent.width - x - Math.round(16 * s.k)
                k: s.k; motion: 1; first: s.speech.length; frame: s.frame && s.frame.reveal >= 0 ? s.frame : null
                lines: s.notes
                fontSize: 18 * s.k
            }
        }
    }
}
