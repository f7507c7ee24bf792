#pragma once
// The app as a participant meets it, on the offscreen platform and on virtual time:
// one window for the whole test binary, a fresh shell per fixture, a scripted network.
#include "FakeNetwork.h"
#include <QImage>
#include <QQuickItem>
#include <QQuickView>
#include <QString>
#include <QTemporaryDir>

class Mavrin_Activity_MobileApp;
class Clip;

class AppFixture {
public:
    // Starts a fresh shell on the profile ("ipad" or "android"); start=false leaves
    // the start-up steps to the test.
    explicit AppFixture(const QString &profile = QStringLiteral("ipad"), bool start = true);
    ~AppFixture();
    AppFixture(const AppFixture &) = delete;
    AppFixture &operator=(const AppFixture &) = delete;

    static QQuickView *view();
    // Stand-in screens for names whose real screen a test does not need: each adds an
    // empty view named "<NAME>_view" to the screen layer and hides the loading indicator.
    static void registerBlankScreens(const QStringList &names);
    static QStringList blankScreenLog;   // "<NAME>:built", "<NAME>:unload", ":pause", ":play"

    Mavrin_Activity_MobileApp *app() const;
    FakeNetwork *net() const { return m_net; }

    QQuickItem *find(const QString &name) const;               // anywhere on the stage
    QQuickItem *find(const QObject *root, const QString &name) const;
    Clip *clip(const QString &name) const;
    bool shows(const QString &name) const;                      // exists and is visible up to the stage
    // Shown, of some size, and its whole box inside the stage: what a screenshot shows of it.
    static bool onStage(const QQuickItem *item);
    static bool isShown(const QQuickItem *item);
    QString text(const QString &name) const;

    // Input as a participant gives it: real mouse events at the item's centre.
    bool tap(const QString &name);
    bool tap(QQuickItem *item);
    void press(QQuickItem *item);
    void release(QQuickItem *item);
    // A drag that rests before it lets go: a touch scroller follows it and stops where
    // it ends (no fling), and no virtual time passes.
    void drag(QQuickItem *item, const QPointF &by, int steps = 8);
    // A finger drag on virtual time: a press at the item's centre, `steps` moves with
    // `stepMs` of virtual time before each, a rest of `holdMs`, the release. A rest of
    // 100 ms or more lets go without a fling; a touch scroller then rests at once.
    void swipe(QQuickItem *item, const QPointF &by, int steps = 10, int stepMs = 16, int holdMs = 0);
    // One mouse event at a stage point, stamped with the virtual clock (press, move or release).
    static void mouseAt(QEvent::Type type, const QPointF &scenePos);
    void focus(const QString &name);
    void type(const QString &name, const QString &text);        // focuses, then types keys
    void typeKeys(const QString &text);
    void unfocus();                                             // focus moves to the stage

    // Lets queued work run: fake replies, deleted items, posted events.
    void settle(int rounds = 5);
    // Virtual time moves on (timers, frame ticks, tweens), then settle.
    void advance(qint64 ms);
    void frames(int n);

    // The message dialogs, bottom first.
    QList<QQuickItem *> dialogs() const;
    QString dialogTitle(int i = -1) const;     // -1: the top one
    QString dialogMessage(int i = -1) const;
    bool closeDialog(int i = -1);
    // Instances of a library symbol in the screen layer.
    QList<QQuickItem *> instances(const QString &symbol) const;

    QImage grab();
    // Saves into $SOLVANE_SCREENSHOTS (default: screenshots/ in the working folder).
    QString screenshot(const QString &name);
    QString profile() const { return m_profile; }

private:
    QString m_profile;
    FakeNetwork *m_net = nullptr;
    QTemporaryDir m_store;
};

// Shared start-up for the screen test binaries (QTEST_MAIN's replacement): the
// offscreen platform, the software scene graph, virtual time, the app's types and font.
#include <functional>
int runAppTests(int argc, char **argv, const std::function<QObject *()> &makeTest);
// QTest::qExec, except that a run whose every case skipped returns 77 (ctest's SKIP_RETURN_CODE).
int execCountingSkips(QObject *test, int argc, char **argv);
#define SOLVANE_TEST_MAIN(TestClass)                                                                                   \
    int main(int argc, char **argv) { return runAppTests(argc, argv, [] { return new TestClass; }); }
