import QtQuick

// A patient drawn from simple shapes: seated on a chair, or standing and walking
// (step is the walking phase, 0 when still). The box is 90 x 190, feet at the bottom.
// patient: n draws patient n of PatientLooks, the one description of the course's patients.
Item {
    id: p
    property int patient: 0
    readonly property var look: looks.look(patient)
    property color skin: look ? look.skin : "#e0ac86"
    property color hair: look ? look.hair : "#3b2a20"
    property string hairStyle: look ? look.hairStyle : "short"     // "short", "bun", "thin"
    property color shirt: look ? look.shirt : "#4f7fb0"
    property color trousers: look ? look.trousers : "#34495e"
    property color shoes: look ? look.shoes : "#2b2231"
    property bool glasses: look ? look.glasses : false
    property string build: look ? look.build : "average"           // "slight", "average", "broad"
    // how much wider than average the torso is drawn
    readonly property real girth: build === "broad" ? 8 : build === "slight" ? -5 : 0
    property bool seated: false
    property real step: 0
    readonly property real swing: Math.sin(step) * 22
    width: 90
    height: 190

    PatientLooks { id: looks }

    // legs: standing (swinging) or seated (thighs forward, shins down)
    Item {
        visible: !p.seated
        Rectangle { x: 30; y: 112; width: 15; height: 70; radius: 7; color: Qt.darker(p.trousers, 1.15)
            transformOrigin: Item.Top; rotation: -p.swing }
        Rectangle { x: 45; y: 112; width: 15; height: 70; radius: 7; color: p.trousers
            transformOrigin: Item.Top; rotation: p.swing }
        Rectangle { x: 28 - p.swing * 0.9; y: 178; width: 22; height: 10; radius: 5; color: p.shoes }
        Rectangle { x: 43 + p.swing * 0.9; y: 178; width: 22; height: 10; radius: 5; color: p.shoes }
    }
    Item {
        visible: p.seated
        Rectangle { x: 30; y: 112; width: 48; height: 18; radius: 8; color: p.trousers }
        Rectangle { x: 62; y: 118; width: 15; height: 62; radius: 7; color: Qt.darker(p.trousers, 1.1) }
        Rectangle { x: 60; y: 178; width: 26; height: 10; radius: 5; color: p.shoes }
    }
    // arm behind
    Rectangle { x: 22 - p.girth / 2; y: 50; width: 13; height: 58; radius: 6; color: Qt.darker(p.shirt, 1.2)
        transformOrigin: Item.Top; rotation: p.seated ? -50 : p.swing * 0.8 }
    // torso
    Rectangle {
        x: 24 - p.girth / 2; y: 44; width: 44 + p.girth; height: 74; radius: 14 + p.girth / 4
        gradient: Gradient {
            GradientStop { position: 0; color: Qt.lighter(p.shirt, 1.15) }
            GradientStop { position: 1; color: p.shirt }
        }
        Rectangle { x: 16 + p.girth / 2; y: 0; width: 12; height: 16; radius: 3; color: Qt.lighter(p.shirt, 1.4) }
    }
    // arm in front
    Rectangle { x: 50 + p.girth / 2; y: 50; width: 13; height: 58; radius: 6; color: p.shirt
        transformOrigin: Item.Top; rotation: p.seated ? -58 : -p.swing * 0.8
        Rectangle { anchors.bottom: parent.bottom; width: 13; height: 13; radius: 6; color: p.skin } }
    // neck and head
    Rectangle { x: 38; y: 34; width: 14; height: 14; color: Qt.darker(p.skin, 1.08) }
    Rectangle {
        id: head
        x: 27; y: 0; width: 38; height: 42; radius: 19
        color: p.skin
        // hair
        Rectangle {
            visible: p.hairStyle !== "thin"
            x: -1; y: -2; width: 40; height: p.hairStyle === "bun" ? 18 : 15; radius: 10
            color: p.hair
        }
        Rectangle { visible: p.hairStyle === "bun"; x: 26; y: -10; width: 16; height: 16; radius: 8; color: p.hair }
        Rectangle { visible: p.hairStyle === "bun"; x: -3; y: 6; width: 9; height: 22; radius: 4; color: p.hair }
        Rectangle { visible: p.hairStyle === "thin"; x: 2; y: 4; width: 34; height: 7; radius: 3; color: p.hair; opacity: 0.8 }
        // face, seen from the side a little
        Rectangle { x: 26; y: 18; width: 4; height: 4; radius: 2; color: "#2b2231" }
        Rectangle { x: 23; y: 30; width: 10; height: 3; radius: 1.5; color: Qt.darker(p.skin, 1.35) }
        Rectangle {
            visible: p.glasses
            x: 21; y: 14; width: 13; height: 10; radius: 3
            color: "transparent"; border.color: "#2b2231"; border.width: 2
        }
        Rectangle { x: 36; y: 18; width: 5; height: 9; radius: 2; color: Qt.darker(p.skin, 1.1) }
    }
}
