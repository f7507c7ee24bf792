import QtQuick

// Never shown: its size gives the width that matrix columns share.
Item {
    width: 955
    height: 540
}
