import QtQuick
import Solvane 1.0

// Shown while the stream waits for data.
Clip {
    id: buffering
    width: 152
    height: 40
    totalFrames: 12
    onVisibleChanged: visible ? play() : stop()
    Rectangle { anchors.fill: parent; radius: 20; color: "#cc261b2a" }
    Item {
        x: 10; y: 8; width: 24; height: 24
        Repeater {
            model: 8
            Rectangle {
                x: 10 + 9 * Math.sin(index * Math.PI / 4) - 2
                y: 10 - 9 * Math.cos(index * Math.PI / 4) - 2
                width: 5; height: 5; radius: 2.5
                color: Brand.orange
                opacity: ((index - buffering.currentFrame + 16) % 8) / 8 * 0.8 + 0.2
            }
        }
    }
    Text { x: 44; anchors.verticalCenter: parent.verticalCenter; text: "Buffering\u2026"
           color: "white"; font.family: Brand.font; font.pixelSize: 14 }
}
