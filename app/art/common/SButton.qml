import QtQuick
import Solvane 1.0

// A button clip: frames "_up" and "disabled", a label field btnLbl.
Clip {
    id: root
    property alias label: btnLbl.text
    property color fill: Brand.orange
    property color fillPressed: Brand.orangeDark
    property color textColor: "white"
    property int fontSize: 16
    property int radius: 6
    width: 160
    height: 44
    buttonMode: true
    mouseChildren: false
    state: "_up"
    states: [
        State { name: "_up" },
        State { name: "_over" },
        State { name: "_down" },
        State { name: "disabled"; PropertyChanges { target: face; opacity: 0.45 } }
    ]
    Rectangle {
        id: face
        anchors.fill: parent
        radius: root.radius
        color: root.pressed ? root.fillPressed : root.fill
        Text {
            id: btnLbl
            objectName: "btnLbl"
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: root.textColor
            font.family: Brand.font
            font.pixelSize: root.fontSize
            font.weight: Font.DemiBold
            elide: Text.ElideRight
            textFormat: Text.StyledText
        }
    }
}
