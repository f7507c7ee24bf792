import QtQuick
import Solvane 1.0

// One intervention plan inside its topic block.
Clip {
    id: row
    x: 12
    width: 844
    height: 124
    Rectangle {
        width: parent.width
        height: 118
        radius: 8
        color: Brand.wash
        border.color: Brand.line
    }
    Text {
        objectName: "title1"
        x: 16; y: 8
        width: showButton.x - 32
        elide: Text.ElideRight
        color: Brand.purple
        font.family: Brand.font; font.pixelSize: 16; font.bold: true
    }
    Rectangle {
        id: kind
        x: 16; y: 33
        width: kindText.implicitWidth + 16
        height: 20
        radius: 10
        color: "#fde5d8"
        visible: kindText.text !== ""
        Text {
            id: kindText
            objectName: "title2"
            anchors.centerIn: parent
            color: Brand.orangeDark
            font.family: Brand.font; font.pixelSize: 12; font.weight: Font.DemiBold
        }
    }
    Text {
        objectName: "dateTime"
        x: kind.visible ? kind.x + kind.width + 12 : 16
        y: 33; height: 20
        verticalAlignment: Text.AlignVCenter
        color: Brand.inkSoft
        font.family: Brand.font; font.pixelSize: 12
    }
    Text {
        objectName: "infoText"
        x: 16; y: 58
        width: showButton.x - 32
        height: 56
        clip: true
        wrapMode: Text.WordWrap
        textFormat: Text.RichText
        text: "No description is available for this plan."
        color: Brand.ink
        font.family: Brand.font; font.pixelSize: 13
    }
    // What the participant decided for this plan, as the server has it.
    Text {
        objectName: "lblDecision"
        x: showButton.x; y: 8
        width: showButton.width
        horizontalAlignment: Text.AlignHCenter
        color: text === "Not decided yet" ? Brand.orangeDark : Brand.inkSoft
        font.family: Brand.font; font.pixelSize: 12; font.weight: Font.DemiBold
    }
    SButton {
        id: showButton
        objectName: "btnShow"
        label: "View plan"
        width: 150
        x: parent.width - width - 16
        y: (118 - height) / 2
    }
}
