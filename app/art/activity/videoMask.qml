import QtQuick
import Solvane 1.0

// A transparent tap area over the video: a tap brings the controls back.
Clip {
    width: 1000
    height: 650
    Accessible.role: Accessible.Button
    Accessible.name: "Show video controls"
}
