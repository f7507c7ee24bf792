import QtQuick

// A waiting-room chair, seen from the side.
Item {
    width: 96; height: 110
    Rectangle { x: 6; y: 0; width: 14; height: 96; radius: 6; color: "#6d4a7a" }
    Rectangle { x: 6; y: 52; width: 84; height: 16; radius: 6; color: "#7e5a8c" }
    Rectangle { x: 14; y: 66; width: 6; height: 44; color: "#4a3454" }
    Rectangle { x: 76; y: 66; width: 6; height: 44; color: "#4a3454" }
}
