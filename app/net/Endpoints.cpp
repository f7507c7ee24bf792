#include "Endpoints.h"
#include <QUrl>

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

static QString at(const QString &path) { return base() + path; }

QString logOn() { return at(QStringLiteral("api/Login/LogOn")); }
QString logOut() { return at(QStringLiteral("api/Login/LogOut")); }
QString getUserById(const QVariant &profileId) { return at(QStringLiteral("api/Profile/GetUserById/") + enc(profileId)); }
QString forgotPassword(const QString &email) { return at(QStringLiteral("api/Login/ForgotPassword?Email=") + enc(email)); }
QString getOptions() { return at(QStringLiteral("api/Profile/GetOptions")); }
QString createUser() { return at(QStringLiteral("api/Profile/CreateUser")); }
QString updateUser() { return at(QStringLiteral("api/Profile/UpdateUser")); }
QString getFullModuleDetails() { return at(QStringLiteral("api/Module/GetFullModuleDetails")); }
QString getDashboardData(const QString &email)
{
    return at(QStringLiteral("api/dashboard/getdashboarddata?email=") + enc(email) + QStringLiteral("&ModuleId=1"));
}
QString getActivities(const QString &email)
{
    return at(QStringLiteral("api/Activities/GetActivities?ModuleId=1&Email=") + enc(email));
}
QString getActivityDetails(const QVariant &userId)
{
    return at(QStringLiteral("api/Activities/GetActivityDetails?UserId=") + enc(userId));
}
QString getQuestionsByTopic() { return at(QStringLiteral("api/activities/GetQuestionsByTopic")); }
QString setUserProgress() { return at(QStringLiteral("api/activities/SetUserProgress")); }
QString getURL() { return at(QStringLiteral("api/activities/GetURL")); }
QString submitAnswer() { return at(QStringLiteral("api/activities/SubmitAnswer")); }
QString getQuestions(const QString &type, const QString &email)
{
    return at(QStringLiteral("api/activities/GetQuestions?AssessmentType=") + enc(type) + QStringLiteral("&Email=") + enc(email));
}
QString saveQuestions(const QString &type)
{
    return at(QStringLiteral("api/ParticipantQuestion/SaveQuestions?AssessmentType=") + enc(type));
}
QString subModuleLevelSummary(const QVariant &userId)
{
    return at(QStringLiteral("api/Activities/SubModuleLevelSummary?UserId=") + enc(userId));
}
QString interventionActivities(const QVariant &userId)
{
    return at(QStringLiteral("api/ParticipantActivities/GetActivities?moduleId=1&stage=Intervention&UserId=") + enc(userId));
}
QString confirmInterventionPlan(const QVariant &planId, const QVariant &userId, bool confirmed)
{
    return at(QStringLiteral("api/ParticipantActivities/ConfirmInterventionPlan?interventionPlanId=") + enc(planId) +
              (confirmed ? QStringLiteral("&moduleId=1&status=Confirmed") : QStringLiteral("&moduleId=1&status=Skip")) +
              QStringLiteral("&UserId=") + enc(userId));
}
QString getEvaluationQuestions(const QString &email)
{
    return at(QStringLiteral("api/Question/GetQuestions?AssessmentType=Evaluation&Email=") + enc(email));
}
QString saveEvaluationQuestions() { return at(QStringLiteral("api/ParticipantQuestion/SaveEvaluationQuestions")); }
QString getCertificate(const QString &email)
{
    return at(QStringLiteral("api/certificate/GetCertificate?email=") + enc(email) + QStringLiteral("&ModuleId=1"));
}
QString sendCertificate(const QString &email) { return at(QStringLiteral("api/certificate/SendCertificate?email=") + enc(email)); }
}
