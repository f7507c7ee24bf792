#pragma once
// The course's facts as the activity's tests script them: the three lengths and
// decision points of the course outline, question sets per topic, and a fixture that
// opens the "ACTIVITY" screen for a logged-in participant on the scripted stream layer.
#include "AppFixture.h"
#include "FakeMedia.h"
#include <QJsonArray>
#include <QJsonObject>
#include <memory>

class ActivityLoader;
class videoPlayer;
class QuestionSlideContainer;

namespace Script {
constexpr double L1 = 450, L2 = 320, L3 = 180;
constexpr int UserId = 4711;

QJsonObject details(double progress, double l1 = L1, double l2 = L2, double l3 = L3);
QJsonObject option(int id, const QString &text, const QJsonValue &rationale = QJsonValue::Null);
QJsonObject question(int id, const QString &text, const QJsonArray &options, bool multiple = false,
                     const QJsonArray &usersAnswer = {});
QJsonObject queList(const QJsonArray &questions);
// One question per Confidence topic, single choice, no rationales.
QJsonObject confidence();
// A decision point's set: one single-choice question whose options carry rationales 1..3.
QJsonObject decision(const QString &topic);
}

class ActivityRun {
public:
    explicit ActivityRun(const QString &profile = QStringLiteral("ipad"));
    ~ActivityRun();

    // Details answered with this progress; the screen opened (details arrive at once).
    void open(double progress, double l1 = Script::L1, double l2 = Script::L2, double l3 = Script::L3);
    void openWith(const QJsonObject &details);

    AppFixture &f() { return *m_fixture; }
    FakeNetwork *net() { return m_fixture->net(); }
    FakeMedia &media() { return m_media; }
    ActivityLoader *loader() const;
    videoPlayer *player() const;
    FakeStream *stream() const { return m_media.lastStream(); }
    FakeConnection *connection() const { return m_media.lastConnection(); }

    // The participant chooses case n and its patient walks out to the start frame.
    void chooseCase(int n);
    // The stream comes up with this duration; the 500 ms resume wait passes.
    void startStream(double duration);
    // Frames at 30 per second with the playhead moving with them.
    void play(double seconds);
    QJsonObject lastBody(const QString &route) const;

private:
    FakeMedia m_media;
    std::unique_ptr<AppFixture> m_fixture;
};
