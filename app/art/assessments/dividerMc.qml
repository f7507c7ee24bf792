import QtQuick
import Solvane 1.0

Rectangle {
    width: 925
    height: 1
    color: Brand.line
}
