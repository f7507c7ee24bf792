import QtQuick
import "../../../app/art/common"
import "Lines.js" as L
import "Trend.js" as T

// Charts of the patient's numbers over time, one panel a series: the goal as a green band,
// the points where their values say, the line drawing itself from the first point.
Item {
    id: s
    property Item frame
    readonly property real k: frame ? frame.k : 1
    readonly property var series: frame ? frame.scene.series : []
    readonly property var notes: frame ? L.joined(frame.scene.lines) : []
    readonly property real gap: Math.round(18 * k)
    readonly property real notesHeight: notes.length > 0 ? noteList.height * noteList.scale + gap : 0
    // the points of all series, one after another, then the notes: what the voice reveals
    readonly property var firstPoint: {
        var out = [], n = 0
        for (var i = 0; i < series.length; ++i) { out.push(n); n += series[i].points.length }
        out.push(n)
        return out
    }
    readonly property var revealKeys: {
        var out = []
        for (var i = 0; i < series.length; ++i)
            for (var j = 0; j < series[i].points.length; ++j)
                out.push(L.keysOf(series[i].points[j].text))
        return out.concat(notes.map(L.keysOf))
    }
    FontMetrics { id: valueFont; font.family: Brand.font; font.pixelSize: Math.round(15 * s.k); font.bold: true }
    FontMetrics { id: tickFont; font.family: Brand.font; font.pixelSize: Math.round(14 * s.k) }

    Repeater {
        model: s.series
        Card {
            id: panel
            objectName: "trendPanel"
            readonly property var pts: modelData.points
            readonly property var g: T.goal(modelData.goal)
            readonly property var ax: T.axis(pts.map(function (p) { return p.value }), g)
            readonly property real x0: pts.length ? pts[0].x : 0
            readonly property real x1: pts.length > 1 ? pts[pts.length - 1].x : x0 + 1
            readonly property int first: s.firstPoint[index]
            // a point's colour says where it stands against the goal; without a goal it is
            // only a value, neither good nor bad
            readonly property color plain: Brand.purple
            k: s.k
            x: index * (width + s.gap)
            width: (s.width - (s.series.length - 1) * s.gap) / Math.max(1, s.series.length)
            height: s.height - s.notesHeight
            Text {
                id: name
                objectName: "trendTitle"
                x: Math.round(18 * s.k); y: Math.round(12 * s.k)
                width: parent.width - 2 * x - (goalText.visible ? goalText.implicitWidth + Math.round(12 * s.k) : 0)
                elide: Text.ElideRight
                text: modelData.name + (modelData.unit ? " (" + modelData.unit + ")" : "")
                color: Brand.ink
                font.family: Brand.font; font.pixelSize: Math.round(19 * s.k); font.bold: true
            }
            Text {
                id: goalText
                objectName: "goalText"
                anchors.right: parent.right; anchors.rightMargin: Math.round(18 * s.k); y: name.y + Math.round(2 * s.k)
                visible: modelData.goal.length > 0
                text: modelData.goal.charAt(0).toUpperCase() + modelData.goal.slice(1); color: "#2e7d32"
                font.family: Brand.font; font.pixelSize: Math.round(15 * s.k); font.bold: true
            }
            // the plot: value axis on the left, time along the bottom
            Item {
                id: plot
                objectName: "plot"
                property real yMin: panel.ax.min
                property real yMax: panel.ax.max
                x: Math.round(62 * s.k); y: name.y + name.height + Math.round(18 * s.k)
                width: parent.width - x - Math.round(28 * s.k)
                height: parent.height - y - Math.round(62 * s.k)
                // The points keep clear of the axes: room for a value's label left and right
                // of the first and last, and above the highest.
                readonly property real padX: Math.round(40 * s.k)
                readonly property real padTop: Math.round(30 * s.k)
                function py(v) { return padTop + (height - padTop) * (1 - (v - yMin) / (yMax - yMin)) }
                function px(x) { return panel.x1 === panel.x0 ? width / 2 : padX + (width - 2 * padX) * (x - panel.x0) / (panel.x1 - panel.x0) }
                // each value's label where it covers no other label, point or axis
                readonly property var labels: T.place(panel.pts.map(function (p) {
                    return { x: px(p.x), y: py(p.value), w: valueFont.advanceWidth(p.text), h: valueFont.height }
                }), width, height, Math.round(10 * s.k), Math.round(8 * s.k))
                // the time labels: every one that fits beside its neighbours, the last always
                readonly property var shownX: {
                    var out = [], lastRight = -1e9, n = panel.pts.length
                    var gap = Math.round(10 * s.k)
                    var w = panel.pts.map(function (p) { return tickFont.advanceWidth(p.label || String(p.x)) })
                    var endLeft = n ? px(panel.pts[n - 1].x) - w[n - 1] / 2 : 0
                    for (var i = 0; i < n; ++i) {
                        var left = px(panel.pts[i].x) - w[i] / 2
                        var ok = left >= lastRight + gap && (i === n - 1 || left + w[i] + gap <= endLeft)
                        out.push(ok || i === n - 1)
                        if (ok || i === n - 1) lastRight = left + w[i]
                    }
                    return out
                }
                Rectangle {
                    objectName: "goalBand"
                    visible: panel.g !== null
                    readonly property real bandTop: panel.g ? plot.py(Math.min(plot.yMax, panel.g.hi)) : 0
                    readonly property real bandBottom: panel.g ? plot.py(Math.max(plot.yMin, panel.g.lo)) : 0
                    y: bandTop; width: parent.width; height: Math.max(0, bandBottom - bandTop)
                    color: "#e3f1e4"
                }
                Repeater {
                    model: panel.ax.ticks
                    Item {
                        y: plot.py(modelData); width: plot.width
                        Rectangle { width: parent.width; height: 1; color: Brand.line }
                        Text {
                            objectName: "yTick"
                            property real value: modelData
                            x: -width - Math.round(8 * s.k); y: -height / 2
                            text: modelData; color: Brand.inkSoft
                            font.family: Brand.font; font.pixelSize: Math.round(14 * s.k)
                        }
                    }
                }
                Rectangle { objectName: "axisLine"; width: Math.max(1, Math.round(2 * s.k)); height: parent.height; color: Brand.inkSoft }
                Rectangle { objectName: "axisLine"; y: parent.height; width: parent.width; height: Math.max(1, Math.round(2 * s.k)); color: Brand.inkSoft }
                // the line, one segment after another
                Repeater {
                    model: Math.max(0, panel.pts.length - 1)
                    Rectangle {
                        readonly property real ax0: plot.px(panel.pts[index].x)
                        readonly property real ay0: plot.py(panel.pts[index].value)
                        readonly property real dx: plot.px(panel.pts[index + 1].x) - ax0
                        readonly property real dy: plot.py(panel.pts[index + 1].value) - ay0
                        // drawn towards the next point as the voice reaches it
                        readonly property real part: s.frame && s.frame.reveal >= 0 ? L.shown(s.frame, panel.first + index + 1)
                            : Math.max(0, Math.min(1, (s.frame ? s.frame.draw : 1) * (panel.pts.length - 1) - index))
                        x: ax0; y: ay0 - height / 2
                        width: Math.sqrt(dx * dx + dy * dy) * part
                        height: Math.max(2, Math.round(4 * s.k)); radius: height / 2
                        transformOrigin: Item.Left
                        rotation: Math.atan2(dy, dx) * 180 / Math.PI
                        color: Brand.purple
                    }
                }
                Repeater {
                    model: panel.pts
                    Item {
                        id: pt
                        readonly property bool off: T.outside(modelData.value, panel.g)
                        x: plot.px(modelData.x); y: plot.py(modelData.value)
                        opacity: s.frame && s.frame.reveal >= 0 ? L.shown(s.frame, panel.first + index) : 1
                        Rectangle {
                            objectName: "trendPoint"
                            property real value: modelData.value
                            property bool flagged: pt.off
                            property bool goal: panel.g !== null
                            width: Math.round(14 * s.k); height: width; radius: width / 2
                            x: -width / 2; y: -height / 2
                            color: panel.g === null ? panel.plain : pt.off ? Brand.orange : "#2e7d32"
                            border.color: "white"; border.width: Math.max(1, Math.round(2 * s.k))
                        }
                        Text {
                            objectName: "pointValue"
                            x: plot.labels[index].x - pt.x; y: plot.labels[index].y - pt.y
                            text: modelData.text; color: pt.off ? Brand.orangeDark : Brand.ink
                            font.family: Brand.font; font.pixelSize: Math.round(15 * s.k); font.bold: true
                        }
                        Text {
                            objectName: "xLabel"
                            visible: plot.shownX[index]
                            x: Math.max(-pt.x, Math.min(plot.width - pt.x - width, -width / 2))
                            y: plot.height - pt.y + Math.round(8 * s.k)
                            text: modelData.label || modelData.x; color: Brand.inkSoft
                            font.family: Brand.font; font.pixelSize: Math.round(14 * s.k)
                        }
                    }
                }
            }
            Text {
                objectName: "xAxisTitle"
                x: plot.x; width: plot.width
                y: plot.y + plot.height + Math.round(34 * s.k)
                horizontalAlignment: Text.AlignHCenter; elide: Text.ElideRight
                text: modelData.xunit; color: Brand.inkSoft
                font.family: Brand.font; font.pixelSize: Math.round(14 * s.k); font.italic: true
            }
        }
    }
    Notes {
        id: noteList
        visible: s.notes.length > 0
        y: s.height - height * scale
        width: s.width
        maxHeight: s.height * 0.25
        k: s.k; motion: s.frame ? s.frame.motion : 1; first: s.firstPoint[s.series.length]; frame: s.frame
        lines: s.notes
        fontSize: 17 * s.k
    }
}
