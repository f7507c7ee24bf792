import QtQuick
import Solvane 1.0

// A decision-point popup. Frame 1: the question and its options (placed by the code);
// frame 2: the rationale panel. The code scales it by 1.3.
Clip {
    id: slide
    width: 600
    // The card grows with the options the code places on it, so Submit stays below the last.
    height: Math.max(470, optionsBottom + 82)
    readonly property real optionsBottom: {
        let bottom = 0
        for (let i = 0; i < children.length; ++i) {
            const c = children[i]
            if (c.visible && c.objectName !== "" && c !== submit && c.objectName !== "rationaleHolder")
                bottom = Math.max(bottom, c.y + c.height)
        }
        return bottom
    }
    totalFrames: 2
    loops: false

    // The card holds every tap that lands on it: nothing behind a question is pressed blind.
    MouseArea { anchors.fill: parent; acceptedButtons: Qt.AllButtons; Accessible.ignored: true }
    // a soft shadow, then the card
    Rectangle { x: 4; y: 6; width: parent.width; height: parent.height; radius: 16; color: "#33261b2a" }
    Rectangle {
        width: parent.width; height: parent.height; radius: 16
        color: "white"
        border.color: Brand.line
    }
    // the header band: rounded on top, square where it meets the body
    Gradient {
        id: band
        orientation: Gradient.Horizontal
        GradientStop { position: 0; color: Brand.purpleDark }
        GradientStop { position: 1; color: Brand.purple }
    }
    Rectangle { width: parent.width; height: 40; radius: 16; gradient: band }
    Rectangle { y: 20; width: parent.width; height: 38; gradient: band }
    Rectangle { y: 58; width: parent.width; height: 4; color: Brand.orange }
    Text {
        objectName: "headingTxt"
        x: 30; y: 16
        width: parent.width - 60
        color: "white"
        font.family: Brand.font; font.pixelSize: 20; font.bold: true
        elide: Text.ElideRight
    }
    Text {
        objectName: "questionTxt"
        visible: slide.currentFrame === 1
        x: 30; y: 80
        width: 540
        color: Brand.ink
        font.family: Brand.font
        font.pixelSize: 16
        textFormat: Text.PlainText
        lineHeight: 1.12
    }
    Item {
        objectName: "rationaleHolder"
        visible: slide.currentFrame === 2
        x: 30; y: 78
        width: 540; height: 330
    }
    Clip {
        objectName: "submitBtn"
        id: submit
        x: (slide.width - width) / 2; y: slide.height - 62
        width: 170; height: 44
        totalFrames: 2
        loops: false
        mouseChildren: false
        // Read as its caption, which the slide changes (submit, continue).
        Accessible.role: Accessible.Button
        Accessible.name: submitCaption.text !== "" ? submitCaption.text : "Submit"
        // While the button is active, the pointer over it shows frame 2, out of it frame 1.
        HoverHandler {
            onHoveredChanged: if (submit.buttonMode) submit.gotoAndStop(hovered ? 2 : 1)
        }
        Rectangle {
            anchors.fill: parent; radius: 22
            color: submit.currentFrame === 2 || submit.pressed ? Brand.orangeDark : Brand.orange
        }
        Text {
            id: submitCaption
            objectName: "lblTxt"
            anchors.centerIn: parent
            color: "white"
            font.family: Brand.font; font.pixelSize: 17; font.bold: true
        }
    }
}
