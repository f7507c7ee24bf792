#pragma once
#include <QString>
#include <QVariant>

// The logged-in participant; one per run, overwritten by each login.
struct ProfileObj {
    QVariant profileId;   // numbers are kept as received
    QVariant id;
    QString email;
    QVariant ParticipantActivityId;
    QVariant ParticipantActivityId_PersonalizedEducation;
    QString firstName;    // "Ann " (with its blank) or empty
    QString middleName;   // "Q " or empty
    QString lastName;     // "Lee"

    QString welcomeLine() const { return QStringLiteral("Welcome ") + firstName + middleName + lastName; }
};
