import QtQuick
import QtQuick.Controls.Basic

// The ready-made combo box of the account forms. The code gives it its labels and
// sets its text format and scroll bar style.
ComboBox {
    id: box
    property string textFont: Brand.font
    property color textColor: "#1F1F1F"
    property int textSize: 16
    property int textIndent: 2
    property int rowHeight: 30
    property int scrollBarWidth: 30
    property int scrollArrowHeight: 30
    property int visibleRows: 7

    width: 360
    height: 40
    font.family: textFont
    font.pixelSize: textSize
    displayText: count > 0 ? currentText : "-- Select --"

    contentItem: Text {
        leftPadding: 12 + box.textIndent
        rightPadding: 36
        text: box.displayText
        font: box.font
        color: box.textColor
        verticalAlignment: Text.AlignVCenter
        elide: Text.ElideRight
    }

    indicator: Canvas {
        id: chevron
        x: box.width - width - 14
        y: (box.height - height) / 2
        width: 14
        height: 8
        onPaint: {
            var ctx = getContext("2d");
            ctx.reset();
            ctx.lineWidth = 2;
            ctx.strokeStyle = Brand.purple;
            ctx.beginPath();
            ctx.moveTo(1, 1);
            ctx.lineTo(width / 2, height - 1);
            ctx.lineTo(width - 1, 1);
            ctx.stroke();
        }
    }

    background: Rectangle {
        radius: 6
        color: box.pressed ? Brand.purpleLight : "white"
        border.width: box.activeFocus || box.popup.visible ? 2 : 1
        border.color: box.activeFocus || box.popup.visible ? Brand.purple : Brand.line
    }

    delegate: ItemDelegate {
        id: row
        objectName: box.objectName + "_row" + index
        width: ListView.view ? ListView.view.width : box.width
        height: box.rowHeight
        padding: 0
        highlighted: box.highlightedIndex === index
        // The row's own text is what a screen reader reads; the content draws it. A
        // screen reader's press chooses the row as a tap does.
        text: modelData
        Accessible.onPressAction: row.clicked()
        contentItem: Text {
            leftPadding: 10 + box.textIndent
            text: modelData
            font: box.font
            color: row.highlighted ? "white" : box.textColor
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
        }
        background: Rectangle {
            color: row.highlighted ? Brand.purple : (index === box.currentIndex ? Brand.purpleLight : "white")
        }
    }

    popup: Popup {
        objectName: box.objectName + "_popup"
        y: box.height + 2
        width: box.width
        height: Math.min(list.contentHeight, box.rowHeight * box.visibleRows) + 2
        padding: 1
        contentItem: ListView {
            id: list
            clip: true
            model: box.popup.visible ? box.delegateModel : null
            currentIndex: box.highlightedIndex
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar {
                id: bar
                width: box.scrollBarWidth
                policy: list.contentHeight > list.height ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff
                topPadding: box.scrollArrowHeight
                bottomPadding: box.scrollArrowHeight
                contentItem: Rectangle {
                    implicitWidth: box.scrollBarWidth
                    radius: 4
                    color: bar.pressed ? Brand.purpleDark : Brand.purple
                    opacity: 0.85
                }
                background: Rectangle {
                    id: track
                    color: Brand.wash
                    Repeater {
                        model: 2
                        Rectangle {
                            width: box.scrollBarWidth
                            height: box.scrollArrowHeight
                            y: index === 0 ? 0 : track.height - height
                            color: arrowArea.pressed ? Brand.purpleLight : Brand.wash
                            border.color: Brand.line
                            Canvas {
                                anchors.centerIn: parent
                                width: 12; height: 7
                                onPaint: {
                                    var ctx = getContext("2d");
                                    ctx.reset();
                                    ctx.fillStyle = Brand.purple;
                                    ctx.beginPath();
                                    if (index === 0) { ctx.moveTo(0, height); ctx.lineTo(width / 2, 0); ctx.lineTo(width, height); }
                                    else { ctx.moveTo(0, 0); ctx.lineTo(width / 2, height); ctx.lineTo(width, 0); }
                                    ctx.closePath();
                                    ctx.fill();
                                }
                            }
                            MouseArea {
                                id: arrowArea
                                anchors.fill: parent
                                onClicked: index === 0 ? bar.decrease() : bar.increase()
                            }
                        }
                    }
                }
            }
        }
        background: Rectangle {
            radius: 6
            color: "white"
            border.color: Brand.purple
        }
    }
}
