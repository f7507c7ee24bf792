import QtQuick
import Solvane 1.0

// The marker on the seek bar. Small to look at, a finger wide to hold.
Clip {
    id: bullet
    width: 10
    height: 10
    // a finger-sized area around it; the clip takes the presses as its own
    MouseArea { x: -12; y: -14; width: 34; height: 38 }
    Rectangle {
        anchors.centerIn: parent
        width: bullet.pressed ? 16 : 12; height: width; radius: width / 2
        color: "white"
        border.color: Brand.orange; border.width: 2
    }
}
