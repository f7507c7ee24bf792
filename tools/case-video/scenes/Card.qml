import QtQuick
import "../../../app/art/common"

// A white card of the clinic's paperwork and instruments.
Rectangle {
    property real k: 1
    property color accent: Brand.line
    radius: Math.round(10 * k)
    color: Brand.paper
    border.color: accent
    border.width: Math.max(1, Math.round((accent === Brand.line ? 1 : 3) * k))
}
