#pragma once
// Every endpoint of the web API in one table, and every URL built from it. Values placed
// in a path or a query are percent-encoded as UTF-8.
#include <QString>
#include <QUrl>
#include <QVariant>
#include <functional>
#include <span>

namespace Api {

// What an endpoint does, which decides how the client carries its requests:
// a read may be abandoned by a newer read; a record (something the participant did)
// never is, and goes out in the order made. A kept record is written to the journal on
// the tablet first and reaches the server once, however often it must be sent.
// Quiet: nothing on the screen waits for it (no loading indicator).
struct Endpoint {
    enum Kind { Read, Record };
    const char *path;  // from the API base, without the query; a trailing '/' takes an id after it
    Kind kind;
    bool quiet;
    bool kept;
    bool cached = false;  // a read of course content: its last answer is kept for offline use
};

enum class Id {
    LogOn, LogOut, GetUserById, ForgotPassword, GetOptions, CreateUser, UpdateUser,
    GetFullModuleDetails, GetDashboardData, GetActivities, GetActivityDetails, GetQuestionsByTopic,
    SetUserProgress, GetURL, SubmitAnswer, GetPostQuestions, SaveQuestions, SubModuleLevelSummary,
    InterventionActivities, ConfirmInterventionPlan, GetEvaluationQuestions, SaveEvaluationQuestions,
    GetCertificate, SendCertificate,
};

std::span<const Endpoint> endpoints();
const Endpoint &endpoint(Id id);
// The table's row for a URL (of any base), or none.
const Endpoint *endpointOf(const QUrl &url);

// The API base URL, as its owner (the course session's API_PATH) has it at the time of each call.
void setBase(std::function<QString()> source);
QString base();
QString enc(const QVariant &value);   // percent-encoded text form; numbers without ".0"
QString idText(const QVariant &id);   // an id as text, as received

QString logOn();
QString logOut();  // ends the session the request's token belongs to
QString getUserById(const QVariant &profileId);
QString forgotPassword(const QString &email);
QString getOptions();
QString createUser();
QString updateUser();
QString getFullModuleDetails();
QString getDashboardData(const QString &email);
QString getActivities(const QString &email);
QString getActivityDetails(const QVariant &userId);
QString getQuestionsByTopic();
QString setUserProgress();
QString getURL();
QString submitAnswer();
QString getQuestions(const QString &assessmentType, const QString &email);        // post-assessment
QString saveQuestions(const QString &assessmentType);
QString subModuleLevelSummary(const QVariant &userId);
QString interventionActivities(const QVariant &userId);
QString confirmInterventionPlan(const QVariant &planId, const QVariant &userId, bool confirmed);
QString getEvaluationQuestions(const QString &email);
QString saveEvaluationQuestions();
QString getCertificate(const QString &email);
QString sendCertificate(const QString &email);
}
