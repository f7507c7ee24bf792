import QtQuick
import QtQuick.Controls.Basic
import Solvane 1.0

// A check box clip: frame 1 not ticked, frame 2 ticked. The code flips the frame on a
// press; the drawn box only shows it.
Clip {
    id: chk
    property alias caption: box.text
    property int fontSize: 14
    totalFrames: 2
    buttonMode: true
    mouseChildren: false
    width: box.implicitWidth
    height: Math.max(28, box.implicitHeight)
    // The clip takes the taps, so the clip is the check box a screen reader reads.
    Accessible.role: Accessible.CheckBox
    Accessible.name: box.text
    Accessible.checkable: true
    Accessible.checked: currentFrame === 2

    CheckBox {
        id: box
        objectName: "checkMark"
        Accessible.ignored: true
        checked: chk.currentFrame === 2
        padding: 0
        spacing: 10
        font.family: Brand.font
        font.pixelSize: chk.fontSize
        indicator: Rectangle {
            implicitWidth: 24
            implicitHeight: 24
            y: (box.height - height) / 2
            radius: 5
            color: box.checked ? Brand.purple : "white"
            border.width: 2
            border.color: box.checked ? Brand.purple : "#9c8fa3"
            Canvas {
                anchors.fill: parent
                visible: box.checked
                onVisibleChanged: requestPaint()
                onPaint: {
                    var ctx = getContext("2d");
                    ctx.reset();
                    ctx.lineWidth = 3;
                    ctx.strokeStyle = "white";
                    ctx.lineCap = "round";
                    ctx.beginPath();
                    ctx.moveTo(6, 12);
                    ctx.lineTo(10.5, 16.5);
                    ctx.lineTo(18, 7.5);
                    ctx.stroke();
                }
            }
        }
        contentItem: Text {
            leftPadding: box.indicator.width + box.spacing
            text: box.text
            font: box.font
            color: Brand.ink
            verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap
        }
    }
}
