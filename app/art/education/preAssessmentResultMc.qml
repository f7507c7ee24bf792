import QtQuick
import Solvane 1.0

// The score summary: the participant's score beside the peers', then the three topics.
// The frame scrollingContainer gives the scrolled window; the content scrolls beneath
// the title, and the first-visit panel preass lies over it until btnFinish is tapped.
Clip {
    id: root
    property bool android: false
    readonly property int frameWidth: android ? 848 : 852
    readonly property int frameHeight: android ? 584 : 576
    width: frameWidth
    height: 40 + frameHeight

    component BarRow: Item {
        property alias caption: caption.text
        property int barX: 84
        height: 34
        Text {
            id: caption
            width: parent.barX - 12
            height: parent.height
            verticalAlignment: Text.AlignVCenter
            color: Brand.ink
            font.family: Brand.font; font.pixelSize: 15; font.weight: Font.DemiBold
        }
        Rectangle {
            x: parent.barX; width: 350; height: parent.height
            radius: 4
            color: Brand.wash
            border.color: Brand.line
        }
    }

    component TopicCard: Rectangle {
        id: card
        property string number
        property string descriptionName
        property string scoreName
        height: Math.max(76, score.y + score.height + 18)
        radius: 10
        color: Brand.paper
        border.color: Brand.line
        Rectangle {
            x: 20; y: 18
            width: 34; height: 34; radius: 17
            color: Brand.orange
            Text {
                anchors.centerIn: parent
                text: card.number
                color: "white"
                font.family: Brand.font; font.pixelSize: 17; font.bold: true
            }
        }
        Text {
            id: description
            objectName: card.descriptionName
            x: 72; y: 18
            width: card.width - 96
            wrapMode: Text.WordWrap
            textFormat: Text.RichText
            lineHeight: 1.15
            color: Brand.ink
            font.family: Brand.font; font.pixelSize: 15
        }
        Text {
            id: score
            objectName: card.scoreName
            x: 72
            y: description.y + description.height + (text === "" ? 0 : 10)
            width: card.width - 96
            wrapMode: Text.WordWrap
            color: Brand.purple
            font.family: Brand.font; font.pixelSize: 16; font.weight: Font.DemiBold
        }
    }

    // The title and its rule stand a little above the scrolled window, so rows
    // scrolled up are cut off in a clear gap below the rule, not against it.
    // Nothing stands above y 0: the scroll extent is measured from there.
    Text {
        x: -40
        y: 0
        height: 30
        verticalAlignment: Text.AlignVCenter
        text: "Your Personalized Education Summary"
        color: Brand.purple
        font.family: Brand.font; font.pixelSize: 24; font.bold: true
    }
    Rectangle { x: -60; y: 33; width: root.frameWidth + 80; height: 2; color: Brand.orange }
    // The top of the scrolled window fades into the page, so what scrolls up goes soft
    // before it is cut off.
    Rectangle {
        x: -60; y: 40
        width: root.frameWidth + 80; height: 8
        gradient: Gradient {
            GradientStop { position: 0.0; color: "#f9f4f9" }
            GradientStop { position: 1.0; color: "#00f9f4f9" }
        }
    }

    // A 32 px disc in a 44 px tap area that reaches below it.
    Clip {
        id: closeButton
        objectName: "btnClose"
        x: root.frameWidth - 28
        y: 0
        width: 44; height: 44
        buttonMode: true
        mouseChildren: false
        state: "_up"
        states: [ State { name: "_up" }, State { name: "disabled" } ]
        Rectangle {
            id: closeDisc
            anchors.horizontalCenter: parent.horizontalCenter
            width: 32; height: 32; radius: 16
            color: closeButton.pressed ? Brand.purpleDark : Brand.purple
        }
        Text { anchors.centerIn: closeDisc; text: "\u00D7"; color: "white"; font.pixelSize: 24; font.bold: true }
    }

    Item {
        objectName: "scrollingContainer"
        x: 0; y: 40
        width: root.frameWidth
        height: root.frameHeight
    }

    Item {
        id: content
        objectName: "scrollingContentMC"
        readonly property int cardWidth: width - 48
        x: -60; y: 40
        width: root.frameWidth + 80
        height: topic3.y + topic3.height + 28

        Rectangle {
            id: summaryCard
            x: 24; y: 18
            width: content.cardWidth
            height: 236
            radius: 10
            color: Brand.paper
            border.color: Brand.line

            Text {
                x: 24; y: 18
                text: "How your answers compare"
                color: Brand.purple
                font.family: Brand.font; font.pixelSize: 20; font.bold: true
            }
            Text {
                x: 24; y: 48
                width: peerBadge.x - 48
                wrapMode: Text.WordWrap
                text: "Your score in the patient cases, beside the average score of the clinicians who took this activity before you."
                color: Brand.inkSoft
                font.family: Brand.font; font.pixelSize: 14
            }

            Item {
                id: chart
                objectName: "peersChartMc"
                x: 24; y: 98
                width: 560; height: 120
                readonly property int barX: 84

                BarRow { id: youRow; y: 0; width: chart.width; barX: chart.barX; caption: "You" }
                BarRow { id: peersRow; y: 46; width: chart.width; barX: chart.barX; caption: "Peers" }
                Rectangle {
                    id: barKm
                    objectName: "barKm"
                    x: chart.barX; y: youRow.y
                    width: 0; height: 34
                    radius: 4
                    color: Brand.orange
                }
                Rectangle {
                    id: barPeers
                    objectName: "barPeers"
                    x: chart.barX; y: peersRow.y
                    width: 0; height: 34
                    radius: 4
                    color: Brand.purple
                }
                Text {
                    objectName: "option1Data"
                    x: chart.barX + Math.max(barKm.width, 0) + 10
                    y: youRow.y; height: 34
                    verticalAlignment: Text.AlignVCenter
                    color: Brand.orangeDark
                    font.family: Brand.font; font.pixelSize: 18; font.bold: true
                }
                Text {
                    objectName: "option2Data"
                    x: chart.barX + Math.max(barPeers.width, 0) + 10
                    y: peersRow.y; height: 34
                    verticalAlignment: Text.AlignVCenter
                    color: Brand.purple
                    font.family: Brand.font; font.pixelSize: 18; font.bold: true
                }
                Repeater {
                    model: [0, 50, 100]
                    Text {
                        x: chart.barX + 350 * modelData / 100 - width / 2
                        y: 86
                        text: modelData + "%"
                        color: Brand.inkSoft
                        font.family: Brand.font; font.pixelSize: 11
                    }
                }
            }

            Rectangle {
                id: peerBadge
                x: parent.width - width - 24
                y: 24
                width: 196; height: 188
                radius: 10
                color: Brand.purpleLight
                Column {
                    anchors.centerIn: parent
                    width: parent.width - 24
                    spacing: 4
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        text: "Peer average"
                        color: Brand.purpleDark
                        font.family: Brand.font; font.pixelSize: 15; font.weight: Font.DemiBold
                    }
                    Text {
                        objectName: "peersPercentage"
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        fontSizeMode: Text.HorizontalFit
                        minimumPixelSize: 20
                        color: Brand.purple
                        font.family: Brand.font; font.pixelSize: 44; font.bold: true
                    }
                    Text {
                        width: parent.width
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.WordWrap
                        text: "of the best possible answers"
                        color: Brand.inkSoft
                        font.family: Brand.font; font.pixelSize: 13
                    }
                }
            }
        }

        Text {
            id: topicsHeading
            x: 24
            y: summaryCard.y + summaryCard.height + 26
            text: "Your results by topic"
            color: Brand.purple
            font.family: Brand.font; font.pixelSize: 20; font.bold: true
        }

        TopicCard {
            id: topic1
            y: topicsHeading.y + topicsHeading.height + 12
            x: 24; width: content.cardWidth
            number: "1"; descriptionName: "questionText"; scoreName: "txt1"
        }
        TopicCard {
            id: topic2
            y: topic1.y + topic1.height + 14
            x: 24; width: content.cardWidth
            number: "2"; descriptionName: "questionText1"; scoreName: "txt2"
        }
        TopicCard {
            id: topic3
            y: topic2.y + topic2.height + 14
            x: 24; width: content.cardWidth
            number: "3"; descriptionName: "questionText2"; scoreName: "txt3"
        }
    }

    // Shown over the summary when the screen opens.
    Item {
        objectName: "preass"
        x: -60; y: 40
        width: root.frameWidth + 80
        height: root.frameHeight
        Rectangle { anchors.fill: parent; color: "#e8fbf8fb" }
        MouseArea { anchors.fill: parent; Accessible.ignored: true }
        Rectangle {
            id: panel
            width: 580
            height: intro.y + intro.height + 104
            anchors.centerIn: parent
            radius: 12
            color: Brand.paper
            border.color: Brand.line
            Rectangle { width: parent.width; height: 8; radius: 12; color: Brand.orange }
            Text {
                id: panelTitle
                x: 32; y: 30
                width: parent.width - 64
                wrapMode: Text.WordWrap
                text: "You have finished the three patient cases"
                color: Brand.purple
                font.family: Brand.font; font.pixelSize: 22; font.bold: true
            }
            Text {
                id: intro
                x: 32; y: panelTitle.y + panelTitle.height + 14
                width: parent.width - 64
                wrapMode: Text.WordWrap
                lineHeight: 1.2
                text: "Your decisions in the cases have been scored. The summary shows your score beside your peers' and your result in each of the course's three topics.\n\nBased on these results, intervention plans for your practice are waiting for you on the dashboard."
                color: Brand.ink
                font.family: Brand.font; font.pixelSize: 16
            }
            SButton {
                objectName: "btnFinish"
                label: "View my summary"
                width: 220
                x: (parent.width - width) / 2
                y: parent.height - height - 28
            }
        }
    }
}
