// The case player's rules as a table of transitions, without a window or a stream: from a
// state reached by earlier inputs, one input gives these commands, in this order, and leaves
// the machine in this state.
#include "activity/CasePlayback.h"
#include <QTest>
#include <functional>

namespace {
using Step = std::function<PlaybackCommands(CasePlayback &)>;
using Check = std::function<bool(const CasePlayback &)>;

// A case of 450 s with decision points at 138 and 199 s.
constexpr double kLength = 450;
const QList<int> kCues{138, 199};

Step opened() { return [](CasePlayback &p) { return p.opened(); }; }
Step accepted() { return [](CasePlayback &p) { return p.connection(ConnectionStatus::Success); }; }
Step refused() { return [](CasePlayback &p) { return p.connection(ConnectionStatus::Failed); }; }
Step report(StreamStatus s, double at = 0) { return [=](CasePlayback &p) { return p.status(s, at); }; }
Step tick(double t) { return [=](CasePlayback &p) { return p.tick(t); }; }
Step playPause() { return [](CasePlayback &p) { return p.tapPlayPause(); }; }
Step picture() { return [](CasePlayback &p) { return p.tapPicture(); }; }
Step hideTimeout() { return [](CasePlayback &p) { return p.hideTimeout(); }; }
Step bar(double f) { return [=](CasePlayback &p) { return p.tapBar(f); }; }
Step press() { return [](CasePlayback &p) { return p.pressMarker(); }; }
Step release(double f, bool moved) { return [=](CasePlayback &p) { return p.releaseMarker(f, moved); }; }
Step arrived() { return [](CasePlayback &p) { return p.questionsArrived(); }; }
Step missing() { return [](CasePlayback &p) { return p.questionsMissing(); }; }
Step done() { return [](CasePlayback &p) { return p.questionsDone(); }; }
Step screenPaused() { return [](CasePlayback &p) { return p.screenPaused(); }; }
Step screenResumed() { return [](CasePlayback &p) { return p.screenResumed(); }; }
Step jump(double to) { return [=](CasePlayback &p) { return p.jumpDue(to, nullptr); }; }
Step tornDown()
{
    return [](CasePlayback &p) {
        p.tearDown();
        return PlaybackCommands{};
    };
}

// Playing on the iPad (a progressive file), the duration known.
QList<Step> playing() { return {opened()}; }
// At the first decision point, its questions asked for.
QList<Step> atDecision() { return {opened(), tick(138.2)}; }

struct Row {
    const char *name;
    bool android;
    QList<Step> before;
    Step input;
    QStringList commands;
    Check after;
};

const QList<Row> &rows()
{
    static const QList<Row> r{
        {"a file starts as soon as the player opens", false, {}, opened(),
         {"start stream", "start saving", "show loading", "follow ticks", "show pause"},
         [](const CasePlayback &p) { return p.playing() && p.hasStream(); }},
        {"a stream waits for its connection", true, {}, opened(), {}, [](const CasePlayback &p) { return !p.hasStream(); }},
        {"an accepted connection starts the stream", true, {opened()}, accepted(),
         {"start stream", "start saving", "show loading", "follow ticks", "show pause"}, nullptr},
        {"a refused connection: nothing plays, once", true, {opened()}, refused(),
         {"stop saving", "hide loading", "unplayable"}, [](const CasePlayback &p) { return p.unplayable(); }},
        {"a refusal after the stream began is no failure", true, {opened(), accepted()}, refused(), {}, nullptr},
        {"a tick places the marker and the strip's time", false, playing(), tick(10.5),
         {"place marker 0.0233333", "show time 10.5"}, [](const CasePlayback &p) { return p.currentSecond() == 10; }},
        {"the first second ends the loading", false, playing(), tick(1.2),
         {"place marker 0.00266667", "show time 1.2", "hide loading"}, nullptr},
        {"a decision point: two seconds on, paused, its questions asked for", false, playing(), tick(138.2),
         {"place marker 0.307111", "show time 138.2", "seek 140.2", "pause", "stop saving", "fetch questions 0",
          "stop ticks", "hide controls", "restart hide timer"},
         [](const CasePlayback &p) { return p.decision() == CasePlayback::Decision::Fetching && p.decisionIndex() == 0; }},
        {"ticks wait while a decision point holds the picture", false, atDecision(), tick(140.3), {},
         [](const CasePlayback &p) { return !p.followingTicks(); }},
        {"a decision point is used up only once its questions are here", false, atDecision(), arrived(),
         {"show questions"}, [](const CasePlayback &p) { return p.decision() == CasePlayback::Decision::Asking; }},
        {"the questions done: on from there", false, {opened(), tick(138.2), arrived()}, done(),
         {"resume", "start saving", "follow ticks", "show pause"},
         [](const CasePlayback &p) { return p.decision() == CasePlayback::Decision::None && p.followingTicks(); }},
        {"a used decision point does not come again", false, {opened(), tick(138.2), arrived(), done()}, tick(138.6),
         {"place marker 0.308", "show time 138.6"}, nullptr},
        {"missing questions: paused at the point, play shown", false, atDecision(), missing(),
         {"hide loading", "show play", "show controls", "restart hide timer"},
         [](const CasePlayback &p) { return p.decision() == CasePlayback::Decision::Failed && !p.playing(); }},
        {"play after missing questions asks for them again", false, {opened(), tick(138.2), missing()}, playPause(),
         {"show controls", "restart hide timer", "fetch questions 0"}, nullptr},
        {"play while the questions are on their way does nothing more", false,
         {opened(), tick(138.2), missing(), playPause()}, playPause(), {"show controls", "restart hide timer"},
         nullptr},
        {"a seek while the questions are missing leaves the point unused", false, {opened(), tick(138.2), missing()},
         bar(0.5), {"show loading", "seek 225", "show controls", "restart hide timer"},
         [](const CasePlayback &p) { return p.decision() == CasePlayback::Decision::None && p.decisionIndex() < 0; }},
        {"late questions after a seek are not shown", false, {opened(), tick(138.2), missing(), bar(0.5)}, arrived(),
         {}, nullptr},
        {"pause", false, playing(), playPause(),
         {"show controls", "restart hide timer", "pause", "stop saving", "show play"},
         [](const CasePlayback &p) { return !p.playing() && !p.saving(); }},
        {"play again", false, {opened(), playPause()}, playPause(),
         {"show controls", "restart hide timer", "resume", "start saving", "show pause"}, nullptr},
        {"a tap on the picture shows the controls", false, playing(), picture(),
         {"show controls", "restart hide timer"}, nullptr},
        {"the controls hide after their time", false, playing(), hideTimeout(), {"hide controls"}, nullptr},
        {"a held marker keeps the controls", false, {opened(), press()}, hideTimeout(), {},
         [](const CasePlayback &p) { return p.markerHeld(); }},
        {"a marker let go in place: no seek, it follows the video again", false, {opened(), press()},
         release(0.5, false), {"show controls", "restart hide timer", "return marker"},
         [](const CasePlayback &p) { return !p.dragging() && !p.markerHeld(); }},
        {"a marker dropped: the video goes there and the marker waits", false, {opened(), press()}, release(0.5, true),
         {"show controls", "restart hide timer", "show loading", "seek 225"},
         [](const CasePlayback &p) { return p.dragging() && !p.markerHeld() && p.currentSecond() == 225; }},
        {"the refill ends a dropped marker's wait", false, {opened(), press(), release(0.5, true)},
         report(StreamStatus::BufferFull), {"hide loading"}, [](const CasePlayback &p) { return !p.dragging(); }},
        {"a refill while the marker is held leaves it held", false, {opened(), press()},
         report(StreamStatus::BufferFull), {"hide loading"},
         [](const CasePlayback &p) { return p.dragging() && p.markerHeld(); }},
        {"ticks leave a held marker where the finger is", false, {opened(), press()}, tick(20.5), {"show time 20.5"},
         nullptr},
        {"a decision point ends a hold without a seek", false, {opened(), press()}, tick(138.2),
         {"show time 138.2", "seek 140.2", "pause", "stop saving", "fetch questions 0", "stop ticks",
          "hide controls", "restart hide timer"},
         [](const CasePlayback &p) { return !p.markerHeld() && !p.dragging(); }},
        {"a release after the hold ended is nothing", false, {opened(), press(), tick(138.2)}, release(0.9, true), {},
         nullptr},
        {"the end of a file", false, playing(), report(StreamStatus::PlayStop, 449.6),
         {"stop saving", "close stream", "reset chart", "complete"}, [](const CasePlayback &p) { return !p.hasStream(); }},
        {"a file that stops early is no end", false, playing(), report(StreamStatus::PlayStop, 120),
         {"stop saving", "close stream", "reset chart"}, nullptr},
        {"a stream's stop report is not trusted", true, {opened(), accepted()}, report(StreamStatus::PlayStop, 449.6),
         {}, [](const CasePlayback &p) { return p.hasStream(); }},
        {"a stream ends at the duration's last second", true, {opened(), accepted()}, tick(450.2),
         {"place marker 1.00044", "show time 450.2", "complete"}, nullptr},
        {"a stream's first start makes the buffering indicator", true, {opened(), accepted()},
         report(StreamStatus::PlayStart), {"make buffer", "wait to jump"}, nullptr},
        {"and only the first", true, {opened(), accepted(), report(StreamStatus::PlayStart)},
         report(StreamStatus::PlayStart), {"wait to jump"}, nullptr},
        {"an empty buffer shows the controls and the indicator", true,
         {opened(), accepted(), report(StreamStatus::PlayStart)}, report(StreamStatus::BufferEmpty),
         {"show controls", "restart hide timer", "show buffer"}, nullptr},
        {"a file has no buffering indicator", false, playing(), report(StreamStatus::BufferEmpty),
         {"show controls", "restart hide timer"}, nullptr},
        {"a source that is not there", false, playing(), report(StreamStatus::NotFound),
         {"stop saving", "close stream", "hide loading", "unplayable"}, nullptr},
        {"told once", false, {opened(), report(StreamStatus::Failed)}, report(StreamStatus::Failed), {}, nullptr},
        {"the start's jump", false, playing(), jump(300), {"pause", "seek 300", "resume"},
         [](const CasePlayback &p) { return p.currentSecond() == 300; }},
        {"no jump to make", false, playing(), jump(0), {}, nullptr},
        {"the screen pauses and resumes the case", false, {opened(), screenPaused()}, screenResumed(), {"resume"},
         nullptr},
        {"a decision point keeps the picture still", false, atDecision(), screenResumed(), {}, nullptr},
        {"a torn-down player does nothing", false, {opened(), tornDown()}, tick(138.2), {}, nullptr},
        {"nor for a late report", false, {opened(), tornDown()}, report(StreamStatus::Failed), {}, nullptr},
    };
    return r;
}
}

class TestCasePlayback : public QObject {
    Q_OBJECT
private slots:
    void transitions_data()
    {
        QTest::addColumn<int>("row");
        for (int i = 0; i < rows().size(); ++i)
            QTest::newRow(rows().at(i).name) << i;
    }
    void transitions()
    {
        QFETCH(int, row);
        const Row &r = rows().at(row);
        QList<int> cues = kCues;
        CasePlayback p(r.android, &cues);
        p.setDuration(kLength);
        for (const Step &s : r.before)
            s(p);
        QCOMPARE(describe(r.input(p)), r.commands);
        if (r.after)
            QVERIFY(r.after(p));
    }

    // One decision point's entry is used up once its questions arrive, in the list the screen
    // shares with the next player: a second opening of the case does not stop there again.
    void aUsedDecisionPointStaysUsedForTheNextPlayer()
    {
        QList<int> cues = kCues;
        {
            CasePlayback p(false, &cues);
            p.setDuration(kLength);
            p.opened();
            p.tick(138.2);
            p.questionsArrived();
        }
        QCOMPARE(cues, (QList<int>{-2, 199}));
        CasePlayback next(false, &cues);
        next.setDuration(kLength);
        next.opened();
        QCOMPARE(describe(next.tick(138.2)), (QStringList{"place marker 0.307111", "show time 138.2"}));
        QVERIFY(describe(next.tick(199.1)).contains(QStringLiteral("fetch questions 1")));
    }
};

QTEST_GUILESS_MAIN(TestCasePlayback)
#include "tst_case_playback.moc"
