import QtQuick
import Solvane 1.0

// The seek bar: a track across its width (the dark pill behind the controls is
// drawn by the play/pause button, which comes first). Taps count 44 px high.
Clip {
    id: bar
    Accessible.role: Accessible.Slider
    Accessible.name: "Seek bar"
    width: 210
    height: 26
    Item { objectName: "hitArea"; y: -9; width: bar.width; height: 44 }  // the player makes it the hit shape
    Rectangle {
        y: 13; width: parent.width; height: 3; radius: 1.5
        color: "#80ffffff"
    }
}
