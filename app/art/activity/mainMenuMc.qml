import QtQuick
import Solvane 1.0

// The case menu: the clinic's waiting room with three patients, their case buttons
// (the first of them left of where the question slides stand),
// pop-ups with a short case summary, the clock on the wall and the way back home.
Clip {
    id: menu
    width: parent ? parent.width : 1024
    height: parent ? parent.height : 768
    totalFrames: 10
    loops: false
    // frame 1 is empty; played from frame 2 the room fades in
    opacity: currentFrame <= 1 ? 0 : Math.min(1, (currentFrame - 1) / 9)
    readonly property real k: width / 1024
    readonly property real roomTop: 92
    readonly property real roomBottom: height - 30
    readonly property real floorY: roomBottom - 176
    readonly property real doorX: width - 196 * k
    readonly property var seats: [60 * k, 270 * k, 480 * k]

    // wall
    Rectangle {
        y: menu.roomTop; width: menu.width; height: menu.floorY - menu.roomTop
        gradient: Gradient {
            GradientStop { position: 0; color: "#f6eef6" }
            GradientStop { position: 1; color: "#eadcec" }
        }
        // a band of the brand's purple along the wall
        Rectangle { y: parent.height * 0.58; width: parent.width; height: 10; color: "#e1cde3" }
    }
    // floor
    Rectangle {
        y: menu.floorY; width: menu.width; height: menu.roomBottom - menu.floorY
        gradient: Gradient {
            GradientStop { position: 0; color: "#d9c7b3" }
            GradientStop { position: 1; color: "#c7b29b" }
        }
        Rectangle { width: parent.width; height: 8; color: "#b79c82" }
    }

    // the door to the consulting room, open while a patient walks out
    Item {
        id: door
        readonly property bool open: p1.walkFrame > 100 || p2.walkFrame > 100 || p3.walkFrame > 100
        x: menu.doorX; y: menu.floorY - 300
        width: 128; height: 300
        Rectangle { anchors.fill: parent; anchors.margins: -8; radius: 4; color: "#5e1a5c" }
        Rectangle { anchors.fill: parent; color: "#3a2140" }
        Rectangle {
            width: door.open ? 34 : parent.width; height: parent.height
            color: Brand.purple
            Behavior on width { enabled: false; NumberAnimation {} }
            Rectangle { x: parent.width - 22; y: 150; width: 10; height: 24; radius: 5; color: "#f0c24b"; visible: !door.open }
            Rectangle { x: 16; y: 20; width: parent.width - 32; height: 110; radius: 4; color: "#94409a"; visible: !door.open }
            Rectangle { x: 16; y: 160; width: parent.width - 32; height: 120; radius: 4; color: "#94409a"; visible: !door.open }
        }
        Rectangle {
            anchors.horizontalCenter: parent.horizontalCenter; y: -46
            width: 150; height: 30; radius: 6; color: "white"; border.color: Brand.line
            Text { anchors.centerIn: parent; text: "Consulting room"; color: Brand.purple
                   font.family: Brand.font; font.pixelSize: 13; font.bold: true }
        }
    }

    // heading and the way home
    Clip {
        objectName: "btnHome"
        x: 24; y: menu.roomTop + 12
        width: homeLbl.implicitWidth + 34; height: 34
        mouseChildren: false
        Rectangle { anchors.fill: parent; radius: 17; color: "white"; border.color: Brand.purple; border.width: 2 }
        Text {
            id: homeLbl
            anchors.centerIn: parent
            text: "\u2039  Dashboard"
            color: Brand.purple
            font.family: Brand.font; font.pixelSize: 14; font.bold: true
        }
    }
    Column {
        x: 190; y: menu.roomTop + 14
        spacing: 2
        Text { text: "Waiting room"; color: Brand.purple; font.family: Brand.font; font.pixelSize: 26; font.bold: true }
        Text {
            text: "Three patients with type 2 diabetes are waiting. Tap i to read about a patient, then start their case."
            color: Brand.inkSoft; font.family: Brand.font; font.pixelSize: 14
        }
    }

    // a poster on the wall
    Rectangle {
        objectName: "posterMc"
        // between the third patient's case card and the consulting-room sign
        x: 688 * menu.k; y: menu.roomTop + 140
        width: 112; height: 140; radius: 6; color: "white"; border.color: Brand.line
        rotation: 2
        Rectangle { width: parent.width; height: 28; radius: 6; color: Brand.orange }
        Text { x: 10; y: 5; text: "Know your"; color: "white"; font.family: Brand.font; font.pixelSize: 14; font.bold: true }
        Text { x: 10; y: 38; text: "A1C"; color: Brand.purple; font.family: Brand.font; font.pixelSize: 34; font.bold: true }
        Text { x: 10; y: 88; width: 92; wrapMode: Text.WordWrap; text: "Ask about your target at every visit"
               color: Brand.inkSoft; font.family: Brand.font; font.pixelSize: 11 }
    }

    // the clock face; ClockView turns its hands
    Item {
        objectName: "clockMc"
        x: menu.width - 150 * menu.k + 6; y: menu.roomTop + 20
        width: 100; height: 100
        Rectangle { anchors.fill: parent; radius: 50; color: "white"; border.color: Brand.purple; border.width: 5 }
        Repeater {
            model: 12
            Rectangle {
                x: 50 + 38 * Math.sin(index * Math.PI / 6) - 2
                y: 50 - 38 * Math.cos(index * Math.PI / 6) - 2
                width: 4; height: 4; radius: 2; color: Brand.ink
            }
        }
        // Each hand turns about the face's centre: its box is centred there.
        Item {
            objectName: "mc_hour_hand"
            x: 50 - 3; y: 50 - 26; width: 6; height: 52
            Rectangle { width: 6; height: 28; radius: 3; color: Brand.ink }
        }
        Item {
            objectName: "mc_minute_hand"
            x: 50 - 2; y: 50 - 38; width: 4; height: 76
            Rectangle { width: 4; height: 40; radius: 2; color: Brand.ink }
        }
        Item {
            objectName: "mc_second_hand"
            x: 50 - 1; y: 50 - 40; width: 2; height: 80
            Rectangle { width: 2; height: 44; color: Brand.orange }
        }
        Rectangle { x: 45; y: 45; width: 10; height: 10; radius: 5; color: Brand.orange }
    }

    ActivityWaitingPatient {
        id: p1
        n: 1; startFrame: 215
        x: menu.seats[0]; y: menu.floorY - 180
        doorX: menu.doorX + 16
        look.patient: 1
        title: "Marcus Hale, 52"
        lines: "Type 2 diabetes for 2 years. A1C 8.4% on metformin. BMI 33. Works rotating day and night shifts."
    }
    ActivityWaitingPatient {
        id: p2
        n: 2; startFrame: 224
        x: menu.seats[1]; y: menu.floorY - 180
        doorX: menu.doorX + 16
        look.patient: 2
        title: "Ruth Delaney, 66"
        lines: "Heart attack 3 years ago; CKD with eGFR 48. A1C 7.6% on metformin and a sulfonylurea. Two recent lows."
    }
    ActivityWaitingPatient {
        id: p3
        n: 3; startFrame: 234
        x: menu.seats[2]; y: menu.floorY - 180
        doorX: menu.doorX + 16
        look.patient: 3
        title: "Victor Amaral, 59"
        lines: "A1C 10.1% despite metformin, a GLP-1 RA and an SGLT2 inhibitor. Losing weight and always thirsty."
    }

    // name tags, information controls and case buttons
    Repeater {
        model: [
            { n: 1, name: "Marcus Hale, 52" },
            { n: 2, name: "Ruth Delaney, 66" },
            { n: 3, name: "Victor Amaral, 59" }
        ]
        Item {
            x: menu.seats[index] - 40; y: menu.floorY + 56
            width: 180; height: 110
            Text {
                width: parent.width; horizontalAlignment: Text.AlignHCenter
                text: modelData.name; color: Brand.ink
                font.family: Brand.font; font.pixelSize: 15; font.bold: true
            }
            CaseButton { objectName: "btn" + modelData.n; y: 26; patient: modelData.name }
        }
    }
    Repeater {
        model: 3
        Clip {
            objectName: "hoverBtn_" + (index + 1)
            Accessible.role: Accessible.Button
            Accessible.name: "About " + ["Marcus Hale, 52", "Ruth Delaney, 66", "Victor Amaral, 59"][index]
            x: menu.seats[index] + 80; y: menu.floorY - 146
            width: 30; height: 30
            mouseChildren: false
            Rectangle { anchors.fill: parent; radius: 15; color: Brand.purple; border.color: "white"; border.width: 2 }
            Text { anchors.centerIn: parent; text: "i"; color: "white"; font.family: Brand.font; font.pixelSize: 17; font.bold: true }
        }
    }
}
