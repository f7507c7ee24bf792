import QtQuick
import Solvane 1.0

// Play/pause: pause_mc shows while the video plays, play_mc while it is paused.
Clip {
    width: 24
    height: 24
    // The pill behind the whole control row: this button, then the seek bar 27 to the
    // right. The button's disc and the pill are centred on the bar's track, 18.5 below
    // this clip's top.
    Rectangle {
        x: -10; y: 1.5
        width: 27 + 210 + 22; height: 34
        radius: 17
        color: "#b3261b2a"
    }
    Clip {
        objectName: "pause_mc"
        y: 6.5
        width: 24; height: 24
        // a 44 px tap area that ends where the seek bar begins (the player makes it
        // the clip's hit shape)
        Item { objectName: "hitArea"; x: -17; y: -10; width: 44; height: 44 }
        Rectangle { anchors.fill: parent; radius: 12; color: Brand.orange }
        Rectangle { x: 7; y: 6; width: 4; height: 12; radius: 1; color: "white" }
        Rectangle { x: 13; y: 6; width: 4; height: 12; radius: 1; color: "white" }
    }
    Clip {
        objectName: "play_mc"
        y: 6.5
        width: 24; height: 24
        // a 44 px tap area that ends where the seek bar begins (the player makes it
        // the clip's hit shape)
        Item { objectName: "hitArea"; x: -17; y: -10; width: 44; height: 44 }
        Rectangle { anchors.fill: parent; radius: 12; color: Brand.orange }
        Text { x: 8; y: 3; text: "\u25B6"; color: "white"; font.pixelSize: 14 }
    }
}
