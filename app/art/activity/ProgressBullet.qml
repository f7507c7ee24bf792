import QtQuick
import Solvane 1.0

// The marker on the seek bar. Small to look at, a finger wide to hold: presses in a
// 44 px square around it are its own, except left of reachFrom (the bar's left end,
// set by the player), where the play/pause button takes them.
Clip {
    id: bullet
    Accessible.role: Accessible.Slider
    Accessible.name: "Playback position"
    width: 10
    height: 10
    property real reachFrom: -1e9
    Item {
        objectName: "hitArea"  // the player makes it the hit shape
        x: Math.max(-17, bullet.reachFrom - bullet.x)
        y: -17
        width: 27 - x
        height: 44
    }
    Rectangle {
        anchors.centerIn: parent
        width: bullet.pressed ? 16 : 12; height: width; radius: width / 2
        color: "white"
        border.color: Brand.orange; border.width: 2
    }
}
