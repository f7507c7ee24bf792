#pragma once
// Every URL of the web API, built in one place. Values placed in a path or a
// query are percent-encoded as UTF-8.
#include <QString>
#include <QVariant>
#include <functional>

namespace Api {
// The API base URL, as its owner (the shell's API_PATH) has it at the time of each call.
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
