import QtQuick
import Solvane 1.0

// The information popup's content: one frame label per page.
Clip {
    id: pages
    width: 792
    height: page.implicitHeight + 20
    state: "faculty"
    states: [
        State { name: "faculty" }, State { name: "cme" }, State { name: "faq" },
        State { name: "contactUs" }, State { name: "pr" }, State { name: "dashboard" }
    ]
    readonly property var titles: ({
        "faculty": "Faculty",
        "cme": "CME Information",
        "faq": "Frequently Asked Questions",
        "contactUs": "Contact Us",
        "pr": "Patient Resources",
        "dashboard": "Welcome to the Clinic"
    })
    Column {
        id: page
        width: pages.width
        spacing: 14
        Text {
            text: pages.titles[pages.state] || ""
            color: Brand.purple
            font.family: Brand.font; font.pixelSize: 26; font.bold: true
        }
        Text {
            width: parent.width
            wrapMode: Text.WordWrap
            textFormat: Text.RichText
            color: Brand.ink
            font.family: Brand.font; font.pixelSize: 16
            lineHeight: 1.2
            text: "Content for this page is being prepared."
        }
    }
}
