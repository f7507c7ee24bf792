import QtQuick
import Solvane 1.0

// The case summary that opens over a patient: frame 1 closed, played from frame 2 it opens.
Clip {
    id: anim
    property string title
    property string lines
    totalFrames: 8
    loops: false
    width: 260
    height: card.height + 14
    visible: currentFrame > 1
    // The card is kept inside the stage (the first seat is near its left edge); the
    // pointer stays over the patient.
    property real shift: 0
    readonly property real margin: 12
    function keepInside() {
        var stage = anim
        while (stage.parent && stage.parent.parent)
            stage = stage.parent
        var left = anim.mapToItem(stage, 0, 0).x
        shift = Math.max(margin - left, Math.min(0, stage.width - margin - width - left))
    }
    onVisibleChanged: if (visible) keepInside()
    Item {
        id: body
        x: anim.shift
        width: anim.width
        height: anim.height
        transformOrigin: Item.Bottom
        scale: 0.6 + 0.4 * Math.min(1, (anim.currentFrame - 1) / 7)
        opacity: Math.min(1, (anim.currentFrame - 1) / 5)
        // the pointer towards the patient, half under the card
        Rectangle {
            x: Math.max(16, Math.min(anim.width - 34, anim.width / 2 - 9 - anim.shift)); y: card.height - 10
            width: 18; height: 18; rotation: 45
            color: "white"; border.color: Brand.line
        }
        Rectangle {
            id: card
            width: parent.width
            height: content.height + 26
            radius: 12
            color: "white"
            border.color: Brand.line
            Rectangle { width: parent.width; height: 6; radius: 3; color: Brand.orange }
            Column {
                id: content
                x: 14; y: 16
                width: parent.width - 28
                spacing: 6
                Text {
                    text: anim.title
                    color: Brand.purple
                    font.family: Brand.font; font.pixelSize: 16; font.bold: true
                }
                Text {
                    width: parent.width
                    text: anim.lines
                    color: Brand.ink
                    wrapMode: Text.WordWrap
                    lineHeight: 1.15
                    font.family: Brand.font; font.pixelSize: 13
                }
            }
        }
    }
}
