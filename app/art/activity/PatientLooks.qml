import QtQuick

// The course's three patients as they are drawn: in the waiting room and in the case
// videos (tools/case-video), so the person picked is the one who walks into the consulting
// room. ActivityPatient { patient: n } takes its look from here; n is the case number.
QtObject {
    readonly property var people: [
        { name: "Marcus Hale", age: 52, build: "broad", skin: "#e6b794", hair: "#4a3526",
          hairStyle: "short", glasses: false, shirt: "#2f6f9f", trousers: "#3b4a5a", shoes: "#2b2231" },
        { name: "Ruth Delaney", age: 66, build: "average", skin: "#f0c9a8", hair: "#b8b0ae",
          hairStyle: "bun", glasses: true, shirt: "#b0486e", trousers: "#4b3f58", shoes: "#2b2231" },
        { name: "Victor Amaral", age: 59, build: "slight", skin: "#b98560", hair: "#2a211c",
          hairStyle: "thin", glasses: false, shirt: "#5d8a52", trousers: "#2f3b35", shoes: "#2b2231" }
    ]
    function look(n) { return n >= 1 && n <= people.length ? people[n - 1] : null }
}
