import QtQuick
import QtQuick.Controls.Basic
import Solvane 1.0

// A question slide's radio button: a round mark, the option's label beside it. The
// radio buttons of one slide are siblings: choosing one clears the others, and a
// chosen one stays chosen when tapped again.
RadioButton {
    id: box
    autoExclusive: true
    property color labelColor: Brand.ink
    property color disabledLabelColor: "#999999"  // the label's look once the question is answered
    property string labelFont: Brand.font
    property real labelSize: 15
    property bool labelBold: false
    property real labelLeading: 0
    property bool wrapLabel: false
    width: 480
    // As tall as the label draws: a wrapped option pushes the next one down.
    height: wrapLabel ? Math.max(26, contentItem.implicitHeight) : 26
    padding: 0
    spacing: 10
    focusPolicy: Qt.NoFocus
    hoverEnabled: true
    indicator: Rectangle {
        x: 0
        y: 3
        width: 20; height: 20; radius: 10
        color: "white"
        border.width: 2
        border.color: box.enabled ? (box.hovered ? Brand.orange : Brand.purple) : "#c9c0cb"
        Rectangle {
            anchors.centerIn: parent
            visible: box.checked
            width: 10; height: 10; radius: 5
            color: box.enabled ? Brand.purple : "#b9a3b8"
        }
    }
    contentItem: Text {
        objectName: "labelField"
        leftPadding: box.indicator.width + box.spacing
        width: box.width
        topPadding: 4
        color: box.enabled ? box.labelColor : box.disabledLabelColor
        font.family: box.labelFont
        font.pixelSize: box.labelSize
        font.bold: box.labelBold
        wrapMode: box.wrapLabel ? Text.WordWrap : Text.NoWrap
        elide: box.wrapLabel ? Text.ElideNone : Text.ElideRight
        lineHeightMode: Text.FixedHeight
        lineHeight: Math.round(box.labelSize * 1.25 + box.labelLeading)
        textFormat: Text.StyledText
        height: box.wrapLabel ? implicitHeight : box.height
    }
}
