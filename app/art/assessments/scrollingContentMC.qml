import QtQuick
import Solvane 1.0

// The evaluation form's content clip: everything laid out goes into evaluationHolderMc;
// dummyScrollMc is stretched over the whole content.
Clip {
    id: content
    property bool android: false
    // Stretched horizontally by the code; the content scales with it.
    property real scaleX: 1
    width: dummyScrollMc.width
    height: dummyScrollMc.height
    transform: Scale { xScale: content.scaleX }
    Item {
        objectName: "dummyScrollMc"
        id: dummyScrollMc
        width: content.android ? 1250 : 980
        height: 555
    }
    Item {
        objectName: "evaluationHolderMc"
    }
}
