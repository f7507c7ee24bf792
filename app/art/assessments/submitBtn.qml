import QtQuick
import Solvane 1.0

SButton {
    width: 120
    height: 46
    label: "Submit"
    fontSize: 17
}
