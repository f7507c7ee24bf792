// How long the post-assessment and the evaluation form take to lay out a large question
// set, and how long one frame takes while either scrolls; each figure next to the same
// screen with no questions. Offscreen platform, software scene graph, virtual time.
#include "AppFixture.h"
#include "AssessmentData.h"
#include "assessments/EvaluationClass.h"
#include "assessments/TestClass.h"
#include "platform/Platform.h"
#include "platform/TimeSource.h"
#include "platform/TouchScroller.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/RemoteLogger.h"
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QJsonDocument>
#include <algorithm>
#include <vector>
#include <benchmark/benchmark.h>

using App = Mavrin_Activity_MobileApp;

namespace {
enum Kind { Post, Evaluation };

QByteArray bodyFor(Kind kind, int questions)
{
    if (kind == Post)
        return QJsonDocument(AssessmentData::postQuestionSet(questions)).toJson(QJsonDocument::Compact);
    return QJsonDocument(questions ? AssessmentData::largeEvaluationForm(questions)
                                   : AssessmentData::evaluationForm({}))
        .toJson(QJsonDocument::Compact);
}

// A screen of the kind, waiting for its first answer (held in the fake network).
Screen *openWaiting(AppFixture &f, Kind kind)
{
    ScriptedReply held{200, "{}"};
    held.hold = true;
    f.net()->queue(kind == Post ? "api/activities/GetQuestions" : "api/Question/GetQuestions", held);
    f.app()->changeScreen(kind == Post ? "POSTTEST" : "EVALUATION");
    f.settle();
    return f.app()->currentScreen();
}

void deliver(Screen *s, Kind kind, const QByteArray &body)
{
    if (kind == Post)
        static_cast<TestClass *>(s)->questionsArrived(body);
    else
        static_cast<EvaluationClass *>(s)->formArrived(body);
}

TouchScroller *scrollerOf(Screen *s, Kind kind)
{
    return kind == Post ? static_cast<TestClass *>(s)->scroller() : static_cast<EvaluationClass *>(s)->scroller();
}

// From the answer to a laid-out page (items made, texts measured, positions set).
void layout(benchmark::State &state, Kind kind)
{
    const int questions = int(state.range(0));
    const QByteArray body = bodyFor(kind, questions);
    AppFixture f;
    for (auto _ : state) {
        Screen *s = openWaiting(f, kind);
        QElapsedTimer t;
        t.start();
        deliver(s, kind, body);
        state.SetIterationTime(t.nsecsElapsed() / 1e9);
        f.net()->release();  // the held answer finds the page laid out and is ignored
        f.app()->changeScreen("DASHBOARD");
        f.settle();
    }
    state.counters["questions"] = questions;
}

// One frame while the page glides: the scroll position moves, the scene is polished,
// synchronised and drawn. Frames sweep the whole page, down and up again.
void scrollFrame(benchmark::State &state, Kind kind)
{
    const int questions = int(state.range(0));
    AppFixture f;
    Screen *s = openWaiting(f, kind);
    deliver(s, kind, bodyFor(kind, questions));
    f.net()->release();  // the loading indicator goes
    f.settle();
    TouchScroller *sc = scrollerOf(s, kind);
    const qreal range = std::max<qreal>(0, sc->flickable()->property("contentHeight").toReal() - sc->viewport().height());
    QQuickView *view = AppFixture::view();
    view->grabWindow();  // first frame out of the way
    qreal y = 0, step = 24;
    std::vector<double> frames;
    for (auto _ : state) {
        y += step;
        if (y > range || y < 0) {
            step = -step;
            y = std::clamp<qreal>(y, 0, range);
        }
        QElapsedTimer t;
        t.start();
        sc->setScrollY(y);
        benchmark::DoNotOptimize(view->grabWindow());
        const double secs = t.nsecsElapsed() / 1e9;
        frames.push_back(secs);
        state.SetIterationTime(secs);
    }
    std::sort(frames.begin(), frames.end());
    auto at = [&](double q) { return frames.empty() ? 0.0 : frames[std::min(frames.size() - 1, size_t(q * frames.size()))] * 1000; };
    state.counters["questions"] = questions;
    state.counters["p99_ms"] = at(0.99);
    state.counters["worst_ms"] = at(1.0);
    state.counters["page_px"] = range;
}
}

BENCHMARK_CAPTURE(layout, post, Post)->Arg(0)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(layout, evaluation, Evaluation)->Arg(0)->Arg(60)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scrollFrame, post, Post)->Arg(0)->Arg(100)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(scrollFrame, evaluation, Evaluation)->Arg(0)->Arg(60)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
        const QString dir = QDir::tempPath() + QStringLiteral("/solvane-bench-runtime");
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", dir.toLocal8Bit());
    }
    QGuiApplication app(argc, argv);
    TimeSource::instance()->setVirtual(true);
    Platform::registerTypes();
    Platform::registerFonts();
    LogChannel::setChannelName(QStringLiteral("solvane-bench-") + QString::number(QCoreApplication::applicationPid()));
    AppFixture::registerBlankScreens({"LOGIN", "DASHBOARD"});
    App::registerScreen("POSTTEST", [](CourseSession &s) { return new TestClass(s, "Post"); });
    App::registerScreen("EVALUATION", [](CourseSession &s) { return new EvaluationClass(s); });

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    App::destroyInstance();
    return 0;
}
