import QtQuick
import Solvane 1.0

// The scroll bar's parts: up arrow, track, drag handle, down arrow.
Item {
    // The handle starts at the track's top (y 0), so its highest position is 0;
    // the arrows sit just outside the track.
    width: 18
    height: track.height + 24
    Clip {
        objectName: "upScrollControl"
        Accessible.name: "Scroll up"
        y: -24
        width: 18; height: 20
        buttonMode: true
        Rectangle { anchors.fill: parent; radius: 4; color: Brand.purple }
        Text { anchors.centerIn: parent; text: "\u25B2"; color: "white"; font.pixelSize: 10 }
    }
    Rectangle {
        id: track
        objectName: "track"
        width: 18; height: 300
        radius: 9
        color: Brand.purpleLight
        border.color: Brand.line
    }
    Clip {
        objectName: "dragHandleMC"
        Accessible.role: Accessible.ScrollBar
        Accessible.name: "Scroll position"
        x: 2; y: 0
        width: 14; height: 60
        buttonMode: true
        Rectangle { anchors.fill: parent; radius: 7; color: Brand.orange }
    }
    Clip {
        objectName: "downScrollControl"
        Accessible.name: "Scroll down"
        y: track.height + 4
        width: 18; height: 20
        buttonMode: true
        Rectangle { anchors.fill: parent; radius: 4; color: Brand.purple }
        Text { anchors.centerIn: parent; text: "\u25BC"; color: "white"; font.pixelSize: 10 }
    }
}
