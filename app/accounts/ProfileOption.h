#pragma once
// The profile options of "api/Profile/GetOptions": one record per option, six lists.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

struct ProfileOption {
    QVariant OptionTypeId;  // compared by its decimal text: 1 and "1" are the same list
    QString Text;           // the label shown
    QVariant Id;            // sent back as received when the option is chosen
};

namespace OptionType {
enum : int { Degree = 1, Speciality = 2, State = 3, Country = 4, PracticingType = 5, Affiliation = 6 };
}

// One row of a combo box: what it shows and what it stands for.
struct ComboItem {
    QString label;
    QVariant value;
    bool operator==(const ComboItem &o) const { return label == o.label && value == o.value; }
};

namespace ProfileOptions {
// "-- Select --" means nothing is chosen.
QString selectLabel();
// "Other" reveals the free-text field of its list (exact spelling and case).
QString otherLabel();

// The records of a GetOptions body; anything that is not a list of records gives none.
QList<ProfileOption> parse(const QByteArray &body);
// A fresh combo list: "-- Select --" = 0, then the options of that type in the order received.
QList<ComboItem> comboList(const QList<ProfileOption> &options, int optionType);
}
