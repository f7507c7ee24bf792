import QtQuick

// The space after each rationale in the list.
Item {
    width: 520
    height: 12
}
