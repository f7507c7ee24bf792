import QtQuick
import "../../../app/art/common"

// One frame of a case video: the case's header, the scene's title, the scene drawn by its
// kind, and the caption of the narration. The renderer sets scene, motion (0..1: how far the
// scene's elements have come in), draw (0..1: how far a chart line has drawn) and caption.
Item {
    id: frame
    property string header
    property int patient: 0
    property var scene: ({ kind: "note", title: "", lines: [], rows: [], series: [] })
    property real motion: 1
    property real draw: 1
    // how many of the scene's elements the voice has reached (a fraction for the one coming
    // in); below 0 the scene has no such schedule and motion brings everything in
    property real reveal: -1
    // 0..1 through the scene: the camera's slow push towards the scene
    property real camera: 1
    // what the scene's elements may be named by, one "a|b" key an element (the renderer
    // reveals each when a caption names it)
    readonly property var revealKeys: body.item && body.item.revealKeys ? body.item.revealKeys : []
    property string caption
    readonly property real k: height / 650
    // Captions and texts keep inside this box; the scene draws between title and caption band.
    readonly property rect safe: Qt.rect(Math.round(width * 0.05), Math.round(height * 0.04),
                                         width - 2 * Math.round(width * 0.05), height - 2 * Math.round(height * 0.04))
    readonly property real headerHeight: Math.round(height * 0.085)
    readonly property real captionTop: safe.y + safe.height - captionBox.height
    readonly property bool decision: scene.kind === "decision"
    width: 1000
    height: 650

    Rectangle { anchors.fill: parent; color: Brand.wash }

    Rectangle {
        objectName: "headerBar"
        width: parent.width; height: frame.headerHeight
        color: Brand.purple
        Text {
            objectName: "headerText"
            x: frame.safe.x; width: parent.width * 0.62 - x; height: parent.height
            verticalAlignment: Text.AlignVCenter; elide: Text.ElideRight
            text: frame.header; color: "white"
            font.family: Brand.font; font.pixelSize: Math.round(20 * frame.k); font.bold: true
        }
        Text {
            objectName: "disclaimer"
            anchors.right: parent.right; anchors.rightMargin: frame.safe.x
            width: parent.width * 0.34; height: parent.height
            horizontalAlignment: Text.AlignRight; verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap; fontSizeMode: Text.Fit; minimumPixelSize: 8
            text: "Simulated clinic · fictional patient, for education only"
            color: Brand.purpleLight
            font.family: Brand.font; font.pixelSize: Math.round(13 * frame.k)
        }
    }
    Rectangle {
        y: frame.headerHeight; width: parent.width; height: Math.max(2, Math.round(3 * frame.k))
        color: Brand.orange
    }

    // The title never moves: a scene change shows at once, and on a keyframe.
    Row {
        id: titleRow
        x: frame.safe.x; y: frame.headerHeight + Math.round(16 * frame.k)
        height: Math.round(40 * frame.k)
        spacing: Math.round(12 * frame.k)
        Rectangle {
            objectName: "decisionBadge"
            visible: frame.decision
            height: parent.height; width: badgeText.implicitWidth + 2 * Math.round(14 * frame.k)
            radius: height / 2; color: Brand.orange
            Text {
                id: badgeText
                anchors.centerIn: parent
                text: "DECISION POINT"; color: "white"
                font.family: Brand.font; font.pixelSize: Math.round(19 * frame.k); font.bold: true
                font.letterSpacing: 1.5 * frame.k
            }
        }
        Text {
            objectName: "sceneTitle"
            width: frame.safe.width - (frame.decision ? badgeText.implicitWidth + 2 * Math.round(14 * frame.k) + parent.spacing : 0)
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            fontSizeMode: Text.Fit; minimumPixelSize: 10
            text: {
                var t = frame.scene.title.replace(/ - /g, " \u2013 ")
                if (!frame.decision)
                    return t
                t = t.replace(/^Decision point:\s*/, "")
                return t.charAt(0).toUpperCase() + t.slice(1)
            }
            color: frame.decision ? Brand.orangeDark : Brand.ink
            font.family: Brand.font; font.pixelSize: Math.round(29 * frame.k); font.bold: true
        }
    }

    Loader {
        id: body
        objectName: "sceneBody"
        x: frame.safe.x
        y: titleRow.y + titleRow.height + Math.round(14 * frame.k)
        width: frame.safe.width
        height: frame.captionTop - Math.round(12 * frame.k) - y
        property string file
        // A slow push in while the scene lasts, from 96.5 % to full size, eased at both
        // ends; it never grows past the scene's own area, so nothing meets the captions.
        readonly property real push: 0.965 + 0.035 * (0.5 - 0.5 * Math.cos(Math.PI * Math.max(0, Math.min(1, frame.camera))))
        scale: push
        transformOrigin: (frame.scene.index || 0) % 2 ? Item.BottomLeft : Item.TopRight
    }
    // Each kind is a file of its own; a scene of the same kind as the one before keeps it.
    function load() {
        var kinds = { consultation: "Consultation", vitals: "Vitals", labs: "Labs", trend: "Trend",
                      medicines: "Medicines", decision: "Decision", title: "Title", closing: "Closing",
                      note: "Note" }
        var f = (kinds[scene.kind] || "Note") + "Scene.qml"
        if (f !== body.file) {
            body.file = f
            body.setSource(f, { frame: frame })
        }
    }
    onSceneChanged: load()
    Component.onCompleted: load()

    // Narration captions: two lines at most, over a dark box, inside the safe area and
    // below everything the scene shows.
    Rectangle {
        id: captionBox
        objectName: "captionBox"
        visible: frame.caption.length > 0
        x: frame.safe.x
        y: frame.captionTop
        width: frame.safe.width
        height: Math.round(2 * 1.3 * captionText.font.pixelSize + 2 * Math.round(10 * frame.k))
        radius: Math.round(8 * frame.k)
        color: Qt.rgba(0.09, 0.07, 0.11, 0.88)
        Text {
            id: captionText
            objectName: "captionText"
            anchors.fill: parent; anchors.margins: Math.round(10 * frame.k)
            anchors.leftMargin: Math.round(18 * frame.k); anchors.rightMargin: Math.round(18 * frame.k)
            horizontalAlignment: Text.AlignHCenter; verticalAlignment: Text.AlignVCenter
            wrapMode: Text.WordWrap; maximumLineCount: 2
            fontSizeMode: Text.Fit; minimumPixelSize: 10
            lineHeight: 1.1
            text: frame.caption; color: "white"
            font.family: Brand.font; font.pixelSize: Math.round(22 * frame.k)
        }
    }
}
