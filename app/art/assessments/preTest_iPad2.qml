import QtQuick
import Solvane 1.0

// The post-assessment screen. The code moves it into a container at (106, 112) on the
// iPad and (236, 136) on Android; scrollingContainer marks the window of the scrolled part.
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
        // The brand's cap: rounded on top, straight below.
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
        height: btnSubmit.y + btnSubmit.height + 40
        Text {
            objectName: "lblScreenTitle"
            x: 60; y: 6
            color: Brand.purple
            font.family: Brand.font; font.pixelSize: 28; font.bold: true
        }
        Text {
            x: 60; y: 46
            width: 820
            text: "Choose one answer for each question, then press Submit at the end of the page."
            color: Brand.inkSoft
            wrapMode: Text.WordWrap
            font.family: Brand.font; font.pixelSize: 15
        }
        Item {
            objectName: "questionsHolderMc"
            x: 60; y: 96
        }
        SButton {
            id: btnSubmit
            objectName: "btnSubmit"
            x: 60 + 820 / 2 - width / 2
            y: 160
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
