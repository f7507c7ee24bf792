import QtQuick
import "../../../app/art/activity"

// Patient n of the course, drawn as the waiting room draws them, seated on its chair or
// standing, scaled to the given height.
Item {
    id: fig
    property int patient: 0
    property bool seated: true
    readonly property real s: height / (seated ? 220 : 190)
    width: (seated ? 100 : 90) * s
    Item {
        width: fig.seated ? 100 : 90; height: fig.seated ? 220 : 190
        transformOrigin: Item.TopLeft; scale: fig.s
        ActivityChair { visible: fig.seated; x: 2; y: 110 }
        ActivityPatient { patient: fig.patient; seated: fig.seated; y: fig.seated ? 40 : 0 }
    }
}
