import QtQuick
import Solvane 1.0

// The post-assessment review. Same frame as the post-assessment: the code moves it into a
// container at (106, 112) on the iPad and (236, 136) on Android.
Clip {
    id: screen
    property bool android: false
    width: panel.x + panel.width
    height: panel.y + panel.height

    Rectangle {
        id: panel
        x: screen.android ? -86 : -76
        y: screen.android ? -10 : 14
        width: screen.android ? 980 : 964
        height: screen.android ? 634 : 604
        radius: 14
        color: "white"
        border.color: Brand.line
        Item {
            width: parent.width; height: 8; clip: true
            Rectangle { width: parent.width; height: 28; radius: 14; color: Brand.orange }
        }
    }
    Item {
        objectName: "scrollingContainer"
        x: 0; y: 40
        width: 820
        height: screen.android ? 564 : 556
    }
    Clip {
        objectName: "scrollingContentMC"
        x: -60; y: 40
        width: 900
        height: btnFinish.y + btnFinish.height + 40
        Text {
            x: 60; y: 6
            text: "Post-Assessment Review"
            color: Brand.purple
            font.family: Brand.font; font.pixelSize: 28; font.bold: true
        }
        Text {
            x: 60; y: 44
            width: 820
            wrapMode: Text.WordWrap
            text: "Each question with the correct answer, your answer, how participants answered, and the rationale."
            color: Brand.inkSoft
            font.family: Brand.font; font.pixelSize: 15
        }
        Rectangle {
            objectName: "scrollingBackMc"
            x: 44; y: 76
            width: 852
            height: 100
            radius: 12
            color: Brand.wash
        }
        Item {
            objectName: "questionsHolderMc"
            x: 60; y: 96
        }
        SButton {
            id: btnFinish
            objectName: "btnFinish"
            x: 60 + 820 / 2 - width / 2
            y: 300
            width: 200; height: 48
            fontSize: 18
        }
    }
    Clip {
        id: closeButton
        objectName: "btnClose"
        // a 32 px disc in a 44 px tap area
        x: panel.x + panel.width - 54
        y: panel.y + 12
        width: 44; height: 44
        state: "_up"
        states: [ State { name: "_up" }, State { name: "disabled" } ]
        Rectangle {
            anchors.centerIn: parent
            width: 32; height: 32; radius: 16
            color: closeButton.pressed ? Brand.purpleDark : Brand.purple
        }
        Text { anchors.centerIn: parent; text: "\u00D7"; color: "white"; font.pixelSize: 22; font.bold: true }
        Text { objectName: "btnLbl"; visible: false }
    }
}
