import QtQuick
import Solvane 1.0

// A case button: four frames that each stop the clip; caption txt is white on frame 1
// ("_up", the enabled look) and purple on frames 2 to 4 (over, down, "_disabled").
Clip {
    id: b
    width: 180
    height: 44
    totalFrames: 4
    loops: false
    frameLabels: ({"_up": 1, "_over": 2, "_down": 3, "_disabled": 4})
    states: [ State { name: "_up" }, State { name: "_over" }, State { name: "_down" }, State { name: "_disabled" } ]
    mouseChildren: false
    // Whose case the button starts, for a screen reader: its caption and the patient.
    property string patient
    Accessible.role: Accessible.Button
    Accessible.name: patient ? caption.text + ", " + patient : caption.text
    Rectangle {
        anchors.fill: parent
        radius: 22
        color: b.currentFrame === 1 ? (b.pressed ? Brand.orangeDark : Brand.orange)
             : b.currentFrame === 4 ? "#efe9f0" : "white"
        border.width: b.currentFrame === 1 ? 0 : 2
        border.color: b.currentFrame === 4 ? "#d6c9d8" : Brand.orange
        Rectangle {
            visible: b.currentFrame === 1
            anchors.fill: parent; radius: parent.radius
            gradient: Gradient {
                GradientStop { position: 0; color: "#33ffffff" }
                GradientStop { position: 1; color: "#00ffffff" }
            }
        }
    }
    Text {
        id: caption
        objectName: "txt"
        anchors.centerIn: parent
        color: b.currentFrame === 1 ? "#FFFFFF" : "#832580"
        opacity: b.currentFrame === 4 ? 0.6 : 1
        font.family: Brand.font
        font.pixelSize: 16
        font.weight: Font.DemiBold
        text: "Start Case"
    }
}
