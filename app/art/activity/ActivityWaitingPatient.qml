import QtQuick
import Solvane 1.0

// One patient of the waiting room: mc_patient_<n> with its idle picture, its walking-out
// clip (frame 1 still; played, the patient stands and walks to the door, reaching the
// case's start frame at the door) and its pop-up holder.
Item {
    id: w
    property int n: 1
    property int startFrame: 215
    property real doorX: 60             // where the walk ends, in this item's parent
    property alias look: idleFigure
    property string title
    property string lines
    readonly property int walkFrame: walk.currentFrame
    objectName: "mc_patient_" + n
    width: 100
    height: 220
    // an open pop-up stands in front of the other patients
    z: card.currentFrame > 1 ? 10 : 0

    // The chair stays when the patient walks off.
    ActivityChair { x: 2; y: 110 }

    Clip {
        objectName: "mc_patient_" + w.n + "_video"
        width: 100; height: 220
        ActivityPatient {
            id: idleFigure
            y: 40
            seated: true
        }
    }

    Clip {
        id: walk
        objectName: "mc_patient_" + w.n + "_walking_out"
        totalFrames: w.startFrame + 6
        loops: false
        width: 100; height: 220
        visible: currentFrame > 1
        // stands up over the first frames, walks, and fades through the door
        readonly property real standUp: Math.min(1, Math.max(0, (currentFrame - 1) / 20))
        readonly property real along: Math.min(1, Math.max(0, (currentFrame - 22) / (w.startFrame - 46)))
        ActivityPatient {
            skin: idleFigure.skin; hair: idleFigure.hair; hairStyle: idleFigure.hairStyle
            shirt: idleFigure.shirt; trousers: idleFigure.trousers; glasses: idleFigure.glasses
            shoes: idleFigure.shoes; build: idleFigure.build
            seated: walk.standUp < 1
            x: (w.doorX - w.x) * walk.along
            y: 40 - 12 * walk.standUp
            step: walk.along > 0 && walk.along < 1 ? (walk.currentFrame - 22) * 0.32 : 0
            opacity: walk.currentFrame > w.startFrame - 18 ? Math.max(0, (w.startFrame - walk.currentFrame) / 18) : 1
        }
    }

    Item {
        objectName: "mc_patient_" + w.n + "_pop_up"
        x: w.width / 2 - 130
        y: -150
        ActivityPopUpCard {
            id: card
            objectName: "mc_popUp_animation"
            title: w.title
            lines: w.lines
            y: -height + 140
        }
    }
}
