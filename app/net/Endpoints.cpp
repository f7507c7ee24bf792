#include "Endpoints.h"
#include <QUrl>
#include <iterator>

namespace Api {
namespace {
std::function<QString()> &baseSource()
{
    static std::function<QString()> source;
    return source;
}
}

void setBase(std::function<QString()> source) { baseSource() = std::move(source); }

QString base()
{
    QString b = baseSource() ? baseSource()() : QString();
    if (!b.isEmpty() && !b.endsWith(QLatin1Char('/')))
        b += QLatin1Char('/');  // every path below begins "api/"
    return b;
}

QString idText(const QVariant &id)
{
    switch (id.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = id.toDouble();
        if (d == double(qint64(d)))
            return QString::number(qint64(d));
        return QString::number(d, 'g', 17);
    }
    default:
        return id.toString();
    }
}

QString enc(const QVariant &value) { return QString::fromLatin1(QUrl::toPercentEncoding(idText(value))); }

namespace {
using E = Endpoint;
// In the order of Id.
constexpr Endpoint kTable[] = {
    {"api/Login/LogOn", E::Read, false, false},
    // a later read must not abandon it: the session would stay open
    {"api/Login/LogOut", E::Record, true, false},
    {"api/Profile/GetUserById/", E::Read, false, false},
    {"api/Login/ForgotPassword", E::Record, false, false},
    {"api/Profile/GetOptions", E::Read, false, false, true},
    {"api/Profile/CreateUser", E::Record, false, false},
    {"api/Profile/UpdateUser", E::Record, false, true},
    {"api/Module/GetFullModuleDetails", E::Read, false, false, true},
    {"api/dashboard/getdashboarddata", E::Read, false, false, true},
    {"api/Activities/GetActivities", E::Record, false, true},  // the dashboard's start of the activity
    {"api/Activities/GetActivityDetails", E::Read, false, false, true},
    {"api/activities/GetQuestionsByTopic", E::Read, false, false, true},
    {"api/activities/SetUserProgress", E::Record, true, true},
    {"api/activities/GetURL", E::Record, false, true},  // the end of case 3: the activity is finished
    {"api/activities/SubmitAnswer", E::Record, false, true},
    {"api/activities/GetQuestions", E::Read, false, false, true},
    {"api/ParticipantQuestion/SaveQuestions", E::Record, false, true},
    {"api/Activities/SubModuleLevelSummary", E::Read, false, false, true},
    {"api/ParticipantActivities/GetActivities", E::Read, false, false, true},
    {"api/ParticipantActivities/ConfirmInterventionPlan", E::Record, false, true},
    {"api/Question/GetQuestions", E::Read, false, false, true},
    {"api/ParticipantQuestion/SaveEvaluationQuestions", E::Record, false, true},
    {"api/certificate/GetCertificate", E::Read, false, false},
    {"api/certificate/SendCertificate", E::Record, false, false},
};
static_assert(std::size(kTable) == size_t(Id::SendCertificate) + 1);

QString pathOf(Id id) { return QString::fromLatin1(kTable[size_t(id)].path); }
QString at(Id id) { return base() + pathOf(id); }
QString at(Id id, const QString &rest) { return base() + pathOf(id) + rest; }
}

std::span<const Endpoint> endpoints() { return kTable; }
const Endpoint &endpoint(Id id) { return kTable[size_t(id)]; }

const Endpoint *endpointOf(const QUrl &url)
{
    const QString path = url.path();
    for (const Endpoint &e : kTable) {
        const QString p = QLatin1Char('/') + QLatin1String(e.path);
        const bool takesId = p.endsWith(QLatin1Char('/'));
        if (takesId) {
            const int i = path.lastIndexOf(p, -1, Qt::CaseInsensitive);
            if (i >= 0 && path.indexOf(QLatin1Char('/'), i + p.size()) < 0)
                return &e;
        } else if (path.endsWith(p, Qt::CaseInsensitive)) {
            return &e;
        }
    }
    return nullptr;
}

QString logOn() { return at(Id::LogOn); }
QString logOut() { return at(Id::LogOut); }
QString getUserById(const QVariant &profileId) { return at(Id::GetUserById, enc(profileId)); }
QString forgotPassword(const QString &email) { return at(Id::ForgotPassword, QStringLiteral("?Email=") + enc(email)); }
QString getOptions() { return at(Id::GetOptions); }
QString createUser() { return at(Id::CreateUser); }
QString updateUser() { return at(Id::UpdateUser); }
QString getFullModuleDetails() { return at(Id::GetFullModuleDetails); }
QString getDashboardData(const QString &email)
{
    return at(Id::GetDashboardData, QStringLiteral("?email=") + enc(email) + QStringLiteral("&ModuleId=1"));
}
QString getActivities(const QString &email)
{
    return at(Id::GetActivities, QStringLiteral("?ModuleId=1&Email=") + enc(email));
}
QString getActivityDetails(const QVariant &userId) { return at(Id::GetActivityDetails, QStringLiteral("?UserId=") + enc(userId)); }
QString getQuestionsByTopic() { return at(Id::GetQuestionsByTopic); }
QString setUserProgress() { return at(Id::SetUserProgress); }
QString getURL() { return at(Id::GetURL); }
QString submitAnswer() { return at(Id::SubmitAnswer); }
QString getQuestions(const QString &type, const QString &email)
{
    return at(Id::GetPostQuestions, QStringLiteral("?AssessmentType=") + enc(type) + QStringLiteral("&Email=") + enc(email));
}
QString saveQuestions(const QString &type) { return at(Id::SaveQuestions, QStringLiteral("?AssessmentType=") + enc(type)); }
QString subModuleLevelSummary(const QVariant &userId)
{
    return at(Id::SubModuleLevelSummary, QStringLiteral("?UserId=") + enc(userId));
}
QString interventionActivities(const QVariant &userId)
{
    return at(Id::InterventionActivities, QStringLiteral("?moduleId=1&stage=Intervention&UserId=") + enc(userId));
}
QString confirmInterventionPlan(const QVariant &planId, const QVariant &userId, bool confirmed)
{
    return at(Id::ConfirmInterventionPlan,
              QStringLiteral("?interventionPlanId=") + enc(planId) +
                  (confirmed ? QStringLiteral("&moduleId=1&status=Confirmed") : QStringLiteral("&moduleId=1&status=Skip")) +
                  QStringLiteral("&UserId=") + enc(userId));
}
QString getEvaluationQuestions(const QString &email)
{
    return at(Id::GetEvaluationQuestions, QStringLiteral("?AssessmentType=Evaluation&Email=") + enc(email));
}
QString saveEvaluationQuestions() { return at(Id::SaveEvaluationQuestions); }
QString getCertificate(const QString &email)
{
    return at(Id::GetCertificate, QStringLiteral("?email=") + enc(email) + QStringLiteral("&ModuleId=1"));
}
QString sendCertificate(const QString &email) { return at(Id::SendCertificate, QStringLiteral("?email=") + enc(email)); }
}
