#pragma once
// The participant's state for one run of the app: the web API client, the profile and
// enrolment from the login, and the records one screen hands to the next. The shell owns
// one and hands it to each screen it makes; a test starts over by making a new shell.
#include "ProfileObj.h"
#include <QHash>
#include <QJsonArray>
#include <QString>

class GameDataService;

class CourseSession {
public:
    CourseSession();
    ~CourseSession();
    CourseSession(const CourseSession &) = delete;
    CourseSession &operator=(const CourseSession &) = delete;

    // The web API client; owned, made with the session.
    GameDataService *const _webServiceInstance;
    // The logged-in participant and the enrolment ids the login gave.
    ProfileObj _profileObj;
    // The post-assessment's answers and result, from the test to its result screen.
    QJsonArray _testResult;
    QJsonArray _postTestQuestionData;
    QString _postTestResult;
    bool _postTestResultSet = false;
    // The answers of an attempt the server sent back to verify: the form comes back with them.
    struct KeptAnswers {
        QString participant;
        QHash<QString, QString> byQuestion;  // question id -> option id, as text
    };
    KeptAnswers keptAnswers;
    // The account screen was opened from the certificate, and goes back there when saved.
    bool isComingFromCertificate = false;
    // The API base URL every request is built on.
    QString API_PATH;
};
