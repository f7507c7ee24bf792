import QtQuick
import Solvane 1.0

// Over a playing case: the way back to the waiting room and the chart control
// (kept hidden while a case plays). Transparent, so the header shows through.
Item {
    width: parent ? parent.width : 1024
    height: 47
    // The 31 px pill in a 45 px tap area, clear of the picture below y 47.
    Clip {
        id: home
        objectName: "homeMc"
        x: 16; y: 1
        width: homeLbl.implicitWidth + 36; height: 45
        mouseChildren: false
        Rectangle { anchors.verticalCenter: parent.verticalCenter; width: parent.width; height: 31
            radius: 15.5; color: Brand.orange
            Rectangle { anchors.fill: parent; radius: parent.radius; color: "#22ffffff"; visible: home.pressed } }
        Text {
            id: homeLbl
            anchors.centerIn: parent
            text: "\u2039  Waiting room"
            color: "white"
            font.family: Brand.font; font.pixelSize: 14; font.bold: true
        }
    }
    Clip {
        objectName: "viewChartMc"
        x: 190; y: 8
        width: 110; height: 31
        totalFrames: 2
        loops: false
        mouseChildren: false
        Rectangle { anchors.fill: parent; radius: 15.5; color: "transparent"; border.color: "white"; border.width: 1.5 }
        Text { anchors.centerIn: parent; text: "Patient chart"; color: "white"; font.family: Brand.font; font.pixelSize: 13 }
    }
}
