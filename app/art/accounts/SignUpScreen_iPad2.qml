import QtQuick
import Solvane 1.0

// Sign-up screen: the visible area and, inside it, the form. The form does not scroll,
// so everything on it fits the 808 x 596 area.
Clip {
    id: screen
    width: 808
    height: 596

    component FieldLabel: Text {
        color: Brand.inkSoft
        font.family: Brand.font
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }
    // Laid over a password field (its placeholder or mask): the field is what is read.
    component Overlay: Text {
        Accessible.ignored: true
        leftPadding: 12
        rightPadding: 12
        verticalAlignment: Text.AlignVCenter
        color: Brand.ink
        font.family: Brand.font
        font.pixelSize: 16
        Rectangle {
            z: -1
            anchors.fill: parent
            radius: 6
            color: "white"
            border.width: 1
            border.color: Brand.line
        }
    }
    // The free-text field of an "Other" choice: a label, the input and two backgrounds.
    component OtherSet: Item {
        id: set
        property string list
        property string caption
        width: 360
        height: 66
        Rectangle {
            objectName: "bg" + set.list + "Other"
            x: -8; y: -6
            width: set.width + 16; height: set.height + 8
            radius: 8
            color: Brand.purpleLight
        }
        FieldLabel { objectName: "lbl" + set.list + "Other"; text: set.caption }
        Rectangle {
            objectName: "back" + set.list + "Other"
            y: 20; width: set.width; height: 40
            radius: 6
            color: "white"
            border.width: 1
            border.color: Brand.line
        }
        TextInput {
            objectName: "txt" + set.list + "Other"
            Accessible.role: Accessible.EditableText
            Accessible.name: set.caption
            y: 20; width: set.width; height: 40
            leftPadding: 12; rightPadding: 12
            verticalAlignment: TextInput.AlignVCenter
            font.family: Brand.font; font.pixelSize: 16
            color: Brand.ink
            clip: true
            selectByMouse: true
        }
    }

    // The visible area of the screen.
    Item {
        objectName: "scrollingContainer"
        width: screen.width
        height: screen.height
    }

    Clip {
        id: form
        objectName: "scrollingContentMC"
        width: screen.width
        height: screen.height
        readonly property int col1: 24
        readonly property int col2: 424
        readonly property int colW: 360

        // The form's background.
        Rectangle {
            objectName: "scrollingContainer"
            anchors.fill: parent
            radius: 12
            color: "white"
            border.color: Brand.line
            Rectangle { width: parent.width; height: 6; radius: 3; color: Brand.orange }
        }

        Text {
            x: form.col1; y: 18
            text: "Create Your Account"
            color: Brand.purple
            font.family: Brand.font; font.pixelSize: 24; font.bold: true
        }
        Text {
            x: form.col1; y: 50
            text: "Fields marked * are required."
            color: Brand.inkSoft
            font.family: Brand.font; font.pixelSize: 13
        }

        FieldLabel { x: form.col1; y: 76; text: "First Name *" }
        SField { objectName: "txtUserFirstName"; x: form.col1; y: 96; width: form.colW; height: 40; Accessible.name: "First Name" }
        FieldLabel { x: form.col2; y: 76; text: "Last Name *" }
        SField { objectName: "txtUserLastName"; x: form.col2; y: 96; width: form.colW; height: 40; Accessible.name: "Last Name" }

        FieldLabel { x: form.col1; y: 144; text: "Email Address *" }
        SField {
            objectName: "txtEmailAddress"
            x: form.col1; y: 164; width: form.col2 + form.colW - form.col1; height: 40
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            Accessible.name: "Email Address"
        }

        FieldLabel { x: form.col1; y: 212; text: "Password * (6 to 20 characters)" }
        SField {
            objectName: "txtPassword"
            x: form.col1; y: 232; width: form.colW; height: 40
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            Accessible.name: "Password (6 to 20 characters)"
        }
        Overlay { objectName: "txtPasswordDummy"; x: form.col1; y: 232; width: form.colW; height: 40 }
        FieldLabel { x: form.col2; y: 212; text: "Confirm Password *" }
        SField {
            objectName: "txtConfirmPassword"
            x: form.col2; y: 232; width: form.colW; height: 40
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            Accessible.name: "Confirm Password"
        }
        Overlay { objectName: "txtConfirmPasswordDummy"; x: form.col2; y: 232; width: form.colW; height: 40 }

        FieldLabel { x: form.col1; y: 280; text: "Practicing Type *" }
        AccountComboBox { objectName: "cmbPracticingType"; x: form.col1; y: 300; width: form.colW; Accessible.name: "Practicing Type" }
        FieldLabel { x: form.col2; y: 280; text: "Degree" }
        AccountComboBox { objectName: "cmbDegree"; x: form.col2; y: 300; width: form.colW; Accessible.name: "Degree" }

        OtherSet { x: form.col1; y: 350; list: "PracticingType"; caption: "Your practicing type" }
        OtherSet { x: form.col2; y: 350; list: "Degree"; caption: "Your degree" }

        AccountCheckBox {
            objectName: "chkCondition"
            x: form.col1; y: 428
            caption: "I have read the CME/CE information pertaining to this activity. *"
        }
        Clip {
            objectName: "CMELink"
            x: form.col1 + 34; y: 456
            width: linkText.implicitWidth; height: 20
            Text {
                id: linkText
                text: "View the CME/CE information"
                color: Brand.purple
                font.family: Brand.font; font.pixelSize: 13; font.underline: true
            }
        }
        AccountCheckBox {
            objectName: "chkCondition1"
            x: form.col1; y: 482
            caption: "Send me news of future activities."
        }

        Text {
            objectName: "lbErrorText"
            x: form.col1; y: 516
            width: form.col2 + form.colW - form.col1
            color: Brand.error
            font.family: Brand.font; font.pixelSize: 14; font.weight: Font.DemiBold
            elide: Text.ElideRight
        }

        SButton { objectName: "btnSubmit"; x: form.col1; y: 540; width: 150; label: "SUBMIT" }
        SButton { objectName: "btnReset"; x: form.col1 + 166; y: 540; width: 150; label: "RESET"; fill: Brand.purple; fillPressed: Brand.purpleDark }
        SButton {
            objectName: "btnLogin"
            x: form.col2 + form.colW - width; y: 540; width: 170
            label: "Back to login"
            fill: "white"; fillPressed: Brand.purpleLight; textColor: Brand.purple
            Rectangle { anchors.fill: parent; radius: 6; color: "transparent"; border.color: Brand.purple }
        }
    }
}
