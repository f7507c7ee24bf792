import QtQuick
import Solvane 1.0

// The played part of the seek bar; its width is set by the player.
Rectangle {
    height: 3
    radius: 1.5
    color: Brand.orange
}
