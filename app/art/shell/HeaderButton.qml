import QtQuick
import Solvane 1.0

// A header button of the main clip. Its own file rather than an inline component: the
// main clip's cached compilation then stays valid from one start to the next.
Clip {
    id: hb
    property alias label: btnLbl.text
    property bool primary: false
    height: 30
    width: btnLbl.implicitWidth + 26
    buttonMode: true
    mouseChildren: false
    state: "_up"
    states: [ State { name: "_up" }, State { name: "_over" }, State { name: "_down" } ]
    Rectangle {
        anchors.fill: parent; radius: 15
        color: hb.pressed ? (hb.primary ? Brand.orangeDark : "#a1489e")
                          : (hb.primary ? Brand.orange : "#1affffff")
        border.color: hb.primary ? Brand.orange : "#c58cc2"; border.width: 1
    }
    Text {
        id: btnLbl
        objectName: "btnLbl"
        anchors.centerIn: parent
        color: "white"
        font.family: Brand.font; font.pixelSize: 13
        font.weight: hb.primary ? Font.DemiBold : Font.Normal
    }
}
