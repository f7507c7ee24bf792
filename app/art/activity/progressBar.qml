import QtQuick
import Solvane 1.0

// Under a playing case, on the dark stage: one strip per case; the one playing is shown.
Item {
    id: bar
    width: parent ? parent.width : 1024
    readonly property bool wide: width > 1100
    // just under the video, above the footer
    y: wide ? 724 : 700
    height: 36
    component Strip: Clip {
        id: s
        property int n: 1
        property string patient
        width: bar.width; height: bar.height
        Row {
            anchors.centerIn: parent
            spacing: 14
            Repeater {
                model: 3
                Row {
                    spacing: 6
                    height: 22
                    Rectangle {
                        width: 22; height: 22; radius: 11
                        color: index + 1 === s.n ? Brand.orange : (index + 1 < s.n ? "#b25bae" : "#4a3a50")
                        Text { anchors.centerIn: parent; text: index + 1
                               color: index + 1 <= s.n ? "white" : "#b9a9bd"
                               font.family: Brand.font; font.pixelSize: 12; font.bold: true }
                    }
                    Rectangle { visible: index < 2; width: 40; height: 3; radius: 1.5; y: 9.5
                                color: index + 1 < s.n ? "#b25bae" : "#4a3a50" }
                }
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: "Case " + s.n + " of 3  \u00B7  " + s.patient
                color: "white"
                font.family: Brand.font; font.pixelSize: 15; font.bold: true
            }
        }
    }
    Strip { objectName: "progressBarCase1"; n: 1; patient: "Marcus Hale, 52" }
    Strip { objectName: "progressBarCase2"; n: 2; patient: "Ruth Delaney, 66" }
    Strip { objectName: "progressBarCase3"; n: 3; patient: "Victor Amaral, 59" }
}
