import QtQuick
import "../../../app/art/common"
import "Lines.js" as L

// The case opens: the patient at the consulting room's door, and what the referral says.
Item {
    id: s
    property Item frame
    readonly property real k: frame ? frame.k : 1
    readonly property real m: frame ? frame.motion : 1
    readonly property var lines: frame ? L.joined(frame.scene.lines) : []
    // the patient walks in first, then the referral's lines as the voice reads them
    readonly property var revealKeys: [""].concat(lines.map(L.keysOf))

    // the doorway, the floor and the patient in it
    Item {
        id: door
        width: Math.round(parent.width * 0.34); height: parent.height
        clip: true
        Rectangle { anchors.fill: parent; radius: Math.round(10 * s.k); color: Brand.purpleLight }
        Rectangle {
            x: Math.round(parent.width * 0.2); y: Math.round(parent.height * 0.08)
            width: Math.round(parent.width * 0.6); height: Math.round(parent.height * 0.78)
            color: "#fdfbfd"; border.color: Brand.purpleDark; border.width: Math.round(6 * s.k)
        }
        Rectangle { y: Math.round(parent.height * 0.86); width: parent.width; height: parent.height; color: "#d8c8b6" }
        Figure {
            objectName: "patientFigure"
            patient: s.frame ? s.frame.patient : 0
            seated: false
            height: Math.round(door.height * 0.7)
            x: (door.width - width) / 2 + (1 - L.step(s.m, 0)) * door.width * 0.25
            y: Math.round(door.height * 0.86) - height + Math.round(4 * s.k)
        }
    }
    Card {
        k: s.k
        x: door.width + Math.round(20 * s.k)
        width: parent.width - x; height: parent.height
        opacity: s.frame && s.frame.reveal >= 0 ? 1 : 0.4 + 0.6 * L.step(s.m, 1)
        Text {
            id: kicker
            x: Math.round(26 * s.k); y: Math.round(22 * s.k)
            text: "NEW PATIENT IN THE CLINIC"; color: Brand.orangeDark
            font.family: Brand.font; font.pixelSize: Math.round(15 * s.k); font.bold: true; font.letterSpacing: 1.2 * s.k
        }
        Notes {
            x: kicker.x; y: kicker.y + kicker.height + Math.round(14 * s.k)
            width: parent.width - 2 * x
            maxHeight: parent.height - y - Math.round(18 * s.k)
            k: s.k; motion: s.m; first: 1; frame: s.frame
            lines: s.lines
            fontSize: 21 * s.k
        }
    }
}
