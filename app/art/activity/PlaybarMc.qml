import QtQuick
import Solvane 1.0

// The seek bar: a track across its width (the dark pill behind the controls is
// drawn by the play/pause button, which comes first).
Clip {
    width: 210
    height: 26
    Rectangle {
        y: 13; width: parent.width; height: 3; radius: 1.5
        color: "#80ffffff"
    }
}
