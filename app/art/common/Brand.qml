pragma Singleton
import QtQuick

// The brand's colours and type, in one place.
QtObject {
    readonly property color purple: "#832580"
    readonly property color purpleDark: "#5e1a5c"
    readonly property color purpleLight: "#f3e8f3"
    readonly property color orange: "#F36B24"
    readonly property color orangeDark: "#c9541a"
    readonly property color ink: "#2b2231"
    readonly property color inkSoft: "#5b5163"
    readonly property color line: "#d9d0dc"
    readonly property color paper: "#ffffff"
    readonly property color wash: "#f7f4f8"
    readonly property color error: "#b3261e"
    readonly property string font: "GothamBook"
}
