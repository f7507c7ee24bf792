import QtQuick
import Solvane 1.0

// Profile editing screen: a card with the close button, the viewport frame and the
// form, which the code scrolls inside the frame.
Clip {
    id: screen
    width: 882
    height: 620

    component FieldLabel: Text {
        color: Brand.inkSoft
        font.family: Brand.font
        font.pixelSize: 13
        font.weight: Font.DemiBold
    }
    component Section: Item {
        property alias text: heading.text
        width: 820
        height: 30
        Text {
            id: heading
            color: Brand.purple
            font.family: Brand.font; font.pixelSize: 17; font.bold: true
        }
        Rectangle { y: 26; width: parent.width; height: 1; color: Brand.line }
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
    // A text input on a separate background clip (the "Other" inputs, the non-US state).
    component BackedInput: TextInput {
        Accessible.role: Accessible.EditableText
        leftPadding: 12; rightPadding: 12
        verticalAlignment: TextInput.AlignVCenter
        font.family: Brand.font; font.pixelSize: 16
        color: Brand.ink
        clip: true
        selectByMouse: true
    }
    component Back: Rectangle {
        radius: 6
        color: "white"
        border.width: 1
        border.color: Brand.line
    }
    component OtherSet: Item {
        id: set
        property string list
        property string caption
        width: 380
        height: 60
        FieldLabel { objectName: "lbl" + set.list + "Other"; text: set.caption }
        Back { objectName: "back" + set.list + "Other"; y: 20; width: set.width; height: 40 }
        BackedInput { objectName: "txt" + set.list + "Other"; y: 20; width: set.width; height: 40; Accessible.name: set.caption }
    }

    // The card.
    Rectangle {
        x: -70
        width: 952
        height: screen.height
        radius: 12
        color: "white"
        border.color: Brand.line
        Rectangle { width: parent.width; height: 6; radius: 3; color: Brand.orange }
    }

    // Its size gives the viewport of the form.
    Item {
        objectName: "scrollingContainer"
        width: 815
        height: 575
    }

    Clip {
        objectName: "btnClose"
        x: 834; y: 22
        width: 40; height: 40
        state: "_up"
        states: [ State { name: "_up" } ]
        Rectangle { anchors.fill: parent; radius: 20; color: parent.pressed ? Brand.purpleDark : Brand.purple }
        Text {
            anchors.centerIn: parent
            text: "\u00D7"
            color: "white"
            font.pixelSize: 26; font.bold: true
        }
    }

    Clip {
        id: form
        objectName: "scrollingContentMC"
        x: -60; y: 15
        width: 880
        height: 1100
        readonly property int col1: 30
        readonly property int col2: 470
        readonly property int colW: 380

        Text {
            x: form.col1; y: 14
            text: "My Profile"
            color: Brand.purple
            font.family: Brand.font; font.pixelSize: 24; font.bold: true
        }
        Text {
            x: form.col1; y: 48
            text: "Keep your details up to date. Fields marked * are required."
            color: Brand.inkSoft
            font.family: Brand.font; font.pixelSize: 13
        }

        Section { x: form.col1; y: 82; text: "Account" }
        FieldLabel { x: form.col1; y: 120; text: "First Name *" }
        SField { objectName: "txtUserFirstName"; x: form.col1; y: 140; width: form.colW; height: 40; Accessible.name: "First Name" }
        FieldLabel { x: form.col2; y: 120; text: "Last Name *" }
        SField { objectName: "txtUserLastName"; x: form.col2; y: 140; width: form.colW; height: 40; Accessible.name: "Last Name" }
        FieldLabel { x: form.col1; y: 190; text: "Email Address *" }
        SField {
            objectName: "txtEmailAddress"
            x: form.col1; y: 210; width: form.col2 + form.colW - form.col1; height: 40
            inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase | Qt.ImhNoPredictiveText
            Accessible.name: "Email Address"
        }
        FieldLabel { x: form.col1; y: 260; text: "Password * (6 to 20 characters)" }
        SField {
            objectName: "txtPassword"
            x: form.col1; y: 280; width: form.colW; height: 40
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            Accessible.name: "Password (6 to 20 characters)"
        }
        Overlay { objectName: "txtPasswordDummy"; x: form.col1; y: 280; width: form.colW; height: 40 }
        FieldLabel { x: form.col2; y: 260; text: "Confirm Password *" }
        SField {
            objectName: "txtConfirmPassword"
            x: form.col2; y: 280; width: form.colW; height: 40
            echoMode: TextInput.Password
            inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            Accessible.name: "Confirm Password"
        }
        Overlay { objectName: "txtConfirmPasswordDummy"; x: form.col2; y: 280; width: form.colW; height: 40 }
        Text {
            x: form.col1; y: 326
            text: "Type your current password, or a new one, each time you save your profile."
            color: Brand.inkSoft
            font.family: Brand.font; font.pixelSize: 12; font.italic: true
        }

        Section { x: form.col1; y: 362; text: "Contact" }
        FieldLabel { x: form.col1; y: 400; text: "Address Line 1" }
        SField { objectName: "txtAddress1"; x: form.col1; y: 420; width: form.colW; height: 40; Accessible.name: "Address Line 1" }
        FieldLabel { x: form.col2; y: 400; text: "Address Line 2" }
        SField { objectName: "txtAddress2"; x: form.col2; y: 420; width: form.colW; height: 40; Accessible.name: "Address Line 2" }
        FieldLabel { x: form.col1; y: 470; text: "City" }
        SField { objectName: "txtCity"; x: form.col1; y: 490; width: form.colW; height: 40; Accessible.name: "City" }
        FieldLabel { x: form.col2; y: 470; text: "Country *" }
        AccountComboBox { objectName: "cmbCountry"; x: form.col2; y: 490; width: form.colW; Accessible.name: "Country" }
        FieldLabel { x: form.col1; y: 540; text: "State / Province" }
        AccountComboBox { objectName: "cmbState"; x: form.col1; y: 560; width: form.colW; Accessible.name: "State / Province" }
        Back { objectName: "backNonUSState"; x: form.col1; y: 560; width: form.colW; height: 40 }
        BackedInput { objectName: "txtNonUSState"; x: form.col1; y: 560; width: form.colW; height: 40; Accessible.name: "State / Province" }
        FieldLabel { x: form.col2; y: 540; text: "Zip Code" }
        SField {
            objectName: "txtZip"
            x: form.col2; y: 560; width: 180; height: 40
            inputMethodHints: Qt.ImhDigitsOnly
            Accessible.name: "Zip Code"
        }
        FieldLabel { x: form.col1; y: 610; text: "Office Phone" }
        SField {
            objectName: "txtPhone"
            x: form.col1; y: 630; width: form.colW; height: 40
            inputMethodHints: Qt.ImhDigitsOnly
            Accessible.name: "Office Phone"
        }

        Section { x: form.col1; y: 692; text: "Professional" }
        FieldLabel { x: form.col1; y: 730; text: "Degree *" }
        AccountComboBox { objectName: "cmbDegree"; x: form.col1; y: 750; width: form.colW; Accessible.name: "Degree" }
        OtherSet { x: form.col2; y: 730; list: "Degree"; caption: "Your degree" }
        FieldLabel { x: form.col1; y: 800; text: "Speciality *" }
        AccountComboBox { objectName: "cmbSpeciality"; x: form.col1; y: 820; width: form.colW; Accessible.name: "Speciality" }
        OtherSet { x: form.col2; y: 800; list: "Speciality"; caption: "Your speciality" }
        FieldLabel { x: form.col1; y: 870; text: "Practicing Type *" }
        AccountComboBox { objectName: "cmbPracticingType"; x: form.col1; y: 890; width: form.colW; Accessible.name: "Practicing Type" }
        OtherSet { x: form.col2; y: 870; list: "PracticingType"; caption: "Your practicing type" }
        FieldLabel { x: form.col1; y: 940; text: "Affiliation *" }
        AccountComboBox { objectName: "cmbAffiliation"; x: form.col1; y: 960; width: form.colW; Accessible.name: "Affiliation" }
        OtherSet { x: form.col2; y: 940; list: "Affiliation"; caption: "Your affiliation" }

        Text {
            objectName: "lbErrorText"
            x: form.col1; y: 1018
            width: form.col2 + form.colW - form.col1
            color: Brand.error
            font.family: Brand.font; font.pixelSize: 14; font.weight: Font.DemiBold
            wrapMode: Text.WordWrap
        }
        SButton { objectName: "btnSubmit"; x: form.col1; y: 1044; width: 150; label: "SUBMIT" }
        SButton {
            objectName: "btnReset"
            x: form.col1 + 166; y: 1044; width: 150
            label: "RESET"
            fill: Brand.purple; fillPressed: Brand.purpleDark
        }
    }
}
