#include "ActivityScript.h"
#include "activity/ActivityLoader.h"
#include "activity/videoPlayer.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QJsonDocument>

namespace Script {
QJsonObject details(double progress, double l1, double l2, double l3)
{
    return {{"Progress", progress}, {"Video1_Length", l1}, {"Video2_Length", l2}, {"Video3_Length", l3}};
}

QJsonObject option(int id, const QString &text, const QJsonValue &rationale)
{
    return {{"Id", id}, {"Option", text}, {"Rationale", rationale}};
}

QJsonObject question(int id, const QString &text, const QJsonArray &options, bool multiple, const QJsonArray &usersAnswer)
{
    return {{"Id", id},
            {"QuestionText", text},
            {"AnswerType", multiple ? "Multiple Choice" : "Single Choice"},
            {"QueOptions", options},
            {"UsersAnswer", usersAnswer}};
}

QJsonObject queList(const QJsonArray &questions) { return {{"QueList", questions}}; }

QJsonObject confidence()
{
    auto scale = [](int base) {
        QJsonArray o;
        const char *steps[] = {"Not at all confident", "Slightly confident", "Moderately confident",
                               "Quite confident", "Very confident"};
        for (int i = 0; i < 5; ++i)
            o.append(option(base + i + 1, QString::fromLatin1(steps[i])));
        return o;
    };
    return queList({question(101, "How confident are you in setting an individual A1C target?", scale(1010)),
                    question(102, "How confident are you in choosing an agent for heart or kidney disease?", scale(1020)),
                    question(103, "How confident are you in starting and titrating basal insulin?", scale(1030))});
}

QJsonObject decision(const QString &topic)
{
    return queList({question(111, topic + ": which A1C goal suits him?",
                             {option(1111, "Below 6.0%", 1), option(1112, "Below 7.0%", 2),
                              option(1113, "Below 8.0%", 3)})});
}
}

namespace {
// The activity for real; the screens around it as stand-ins. Registered before the
// shell is first made, so the app's own table is not loaded in these tests.
std::unique_ptr<AppFixture> makeFixture(const QString &profile)
{
    AppFixture::registerBlankScreens({"LOGIN", "DASHBOARD", "PersonalizedEducation"});
    Mavrin_Activity_MobileApp::registerScreen(QStringLiteral("ACTIVITY"), [](CourseSession &s) { return new ActivityLoader(s); });
    return std::make_unique<AppFixture>(profile);
}
}

ActivityRun::ActivityRun(const QString &profile) : m_fixture(makeFixture(profile))
{
    auto &p = Mavrin_Activity_MobileApp::getInstance()->session()._profileObj;
    p.id = Script::UserId;
    p.profileId = Script::UserId;
    p.email = QStringLiteral("ann.lee@example.org");
    // Every call answers with an empty object unless a test scripts it.
    net()->on(QStringLiteral("SetUserProgress"), 200, "{}");
    net()->on(QStringLiteral("SubmitAnswer"), 200, "{}");
    net()->on(QStringLiteral("GetURL"), 200, R"({"Url":""})");
    net()->onJson(QStringLiteral("GetQuestionsByTopic"), Script::decision(QStringLiteral("V")));
}

ActivityRun::~ActivityRun() { m_fixture.reset(); }

void ActivityRun::open(double progress, double l1, double l2, double l3)
{
    openWith(Script::details(progress, l1, l2, l3));
}

void ActivityRun::openWith(const QJsonObject &d)
{
    net()->onJson(QStringLiteral("GetActivityDetails"), d);
    m_fixture->app()->changeScreen(QStringLiteral("ACTIVITY"));
    m_fixture->settle();
}

ActivityLoader *ActivityRun::loader() const
{
    return qobject_cast<ActivityLoader *>(m_fixture->app()->currentScreen());
}

videoPlayer *ActivityRun::player() const { return loader() ? loader()->player() : nullptr; }

void ActivityRun::chooseCase(int n)
{
    const auto &c = ActivityLoader::caseInfo(n);
    m_fixture->tap(QString::fromLatin1(c.button));
    m_fixture->frames(c.startFrame + 2);
}

void ActivityRun::startStream(double duration)
{
    if (FakeStream *s = stream())
        s->start(duration);
    m_fixture->advance(500);
}

void ActivityRun::play(double seconds)
{
    m_fixture->advance(qint64(seconds * 1000));
}

QJsonObject ActivityRun::lastBody(const QString &route) const
{
    const RecordedRequest *r = m_fixture->net()->last(route);
    return r ? r->json() : QJsonObject();
}
