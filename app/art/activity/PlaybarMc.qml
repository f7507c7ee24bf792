import QtQuick
import Solvane 1.0

// The seek bar: a track across its width, on a dark pill that also sits behind
// the play/pause button to its left (drawn only; taps count on the bar itself).
Clip {
    width: 210
    height: 26
    Rectangle {
        x: -35; y: -6
        width: parent.width + 48; height: parent.height + 10
        radius: height / 2
        color: "#b3261b2a"
    }
    Rectangle {
        y: 13; width: parent.width; height: 3; radius: 1.5
        color: "#80ffffff"
    }
}
