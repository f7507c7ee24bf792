// The touch scroller through real mouse input on the offscreen window, on virtual time:
// the glide, the spring and the indicator move only as far as the test advances.
#include "AppFixture.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "platform/TimeSource.h"
#include "platform/TouchScroller.h"
#include <QTest>

namespace {
// A touch area holding a tall content clip with three buttons, and a button of its own.
const QByteArray kScene = R"(
import QtQuick
import Solvane 1.0
Item {
    width: 1024; height: 768
    Item {
        objectName: "touchArea"
        x: 100; y: 100; width: 600; height: 500
        Item {
            objectName: "view"
            Clip {
                objectName: "content"
                x: 10; y: 20
                width: 400; height: 1500
                Rectangle { anchors.fill: parent; color: "#eee" }
                Clip { objectName: "btnTop"; y: 40; width: 200; height: 60; buttonMode: true }
                Clip { objectName: "btnMid"; y: 700; width: 200; height: 60; buttonMode: true }
                Clip { objectName: "btnEnd"; y: 1400; width: 200; height: 60; buttonMode: true }
            }
            Item { objectName: "sibling"; y: 600 }
        }
    }
}
)";

struct Scene {
    QQuickItem *root = nullptr;
    QQuickItem *area = nullptr;
    QQuickItem *view = nullptr;
    Clip *content = nullptr;
    QMap<QString, int> clicks;
    Scene()
    {
        root = SymbolFactory::createFromSource(kScene, AppFixture::view()->contentItem());
        area = SymbolFactory::child(root, "touchArea");
        view = SymbolFactory::child(root, "view");
        content = SymbolFactory::childAs<Clip>(root, "content");
        for (const char *b : {"btnTop", "btnMid", "btnEnd"}) {
            auto *clip = SymbolFactory::childAs<Clip>(root, b);
            QObject::connect(clip, &Clip::clicked, [this, b] { ++clicks[b]; });
        }
    }
    ~Scene() { delete root; }
    Clip *button(const char *name) const { return SymbolFactory::childAs<Clip>(root, name); }
};

}

class TestTouchScroller : public QObject {
    Q_OBJECT
    AppFixture *f = nullptr;

    // Lets the glide and the spring run out.
    void rest() { f->advance(3000); }

private slots:
    void init()
    {
        AppFixture::registerBlankScreens({"LOGIN"});
        f = new AppFixture(QStringLiteral("ipad"), false);
    }
    void cleanup()
    {
        delete f;
        f = nullptr;
    }

    void windowAtViewportShowsBoundsCorner_data()
    {
        QTest::addColumn<QRectF>("viewport");
        QTest::addColumn<QRectF>("bounds");
        QTest::addColumn<QSizeF>("scrollable");  // the extent the window scrolls through
        QTest::newRow("taller bounds") << QRectF(20, 30, 400, 300) << QRectF(0, 0, 400, 1500) << QSizeF(400, 1500);
        QTest::newRow("bounds offset") << QRectF(0, 0, 400, 300) << QRectF(0, 200, 400, 1000) << QSizeF(400, 1000);
        QTest::newRow("bounds smaller than window") << QRectF(-60, 40, 480, 300) << QRectF(0, 0, 300, 100)
                                                    << QSizeF(480, 300);
    }
    void windowAtViewportShowsBoundsCorner()
    {
        QFETCH(QRectF, viewport);
        QFETCH(QRectF, bounds);
        QFETCH(QSizeF, scrollable);
        Scene s;
        TouchScroller ts;
        ts.attach(s.content, s.area, viewport, bounds);
        QVERIFY(ts.isAttached());
        QQuickItem *w = ts.flickable();
        QCOMPARE(w->parentItem(), s.area);
        QCOMPARE(QRectF(w->position(), w->size()), viewport);
        QVERIFY(w->clip());
        QCOMPARE(QSizeF(w->property("contentWidth").toReal(), w->property("contentHeight").toReal()), scrollable);
        // The bounds' top-left corner of the content sits at the window's top-left corner.
        QCOMPARE(s.content->mapToItem(s.area, bounds.topLeft()), viewport.topLeft());
        QCOMPARE(ts.scrollY(), 0.0);
    }

    void dragFollowsTheFinger()
    {
        Scene s;
        TouchScroller ts;
        ts.attach(s.content, s.area, QRectF(0, 0, 400, 300), QRectF(0, 0, 400, 1500));
        f->view()->grabWindow();
        const QPointF from = ts.flickable()->mapToScene(QPointF(200, 250));
        AppFixture::mouseAt(QEvent::MouseButtonPress, from);
        QPointF at = from;
        auto moveBy = [&](qreal dy) {
            for (int i = 0; i < 10; ++i) {
                f->advance(30);
                at += QPointF(0, dy / 10);
                AppFixture::mouseAt(QEvent::MouseMove, at);
            }
        };
        moveBy(-60);  // picked up once past the drag distance
        const qreal picked = ts.scrollY();
        QVERIFY(picked > 0);
        moveBy(-150);
        QCOMPARE(ts.scrollY(), picked + 150);  // then it goes with the finger
        moveBy(100);
        QCOMPARE(ts.scrollY(), picked + 50);
        // Sideways movement does nothing: horizontal scrolling is off.
        at += QPointF(-120, 0);
        f->advance(30);
        AppFixture::mouseAt(QEvent::MouseMove, at);
        QCOMPARE(ts.flickable()->property("contentX").toReal(), 0.0);
        // Letting go after a rest does not fling: it stays where the finger left it.
        f->advance(200);
        AppFixture::mouseAt(QEvent::MouseButtonRelease, at);
        rest();
        QCOMPARE(ts.scrollY(), picked + 50);
        QVERIFY(!ts.isMoving());
    }

    void flingGlidesAndSlowsToRest()
    {
        Scene s;
        TouchScroller ts;
        ts.attach(s.content, s.area, QRectF(0, 0, 400, 300), QRectF(0, 0, 400, 1500));
        f->swipe(ts.flickable(), QPointF(0, -120), 6, 16);
        QVERIFY(ts.isMoving());
        // It glides on after the release, each frame a little less far.
        QList<qreal> steps;
        qreal prev = ts.scrollY();
        for (int i = 0; i < 8; ++i) {
            f->frames(1);
            steps << ts.scrollY() - prev;
            prev = ts.scrollY();
        }
        steps.removeAll(0.0);  // a frame may pass before the glide's first step
        QVERIFY(steps.size() >= 6);
        for (int i = 1; i < steps.size(); ++i)
            QVERIFY2(steps[i] > 0 && steps[i] < steps[i - 1], qPrintable(QString::number(steps[i])));
        rest();
        QVERIFY(!ts.isMoving());
        const qreal restAt = ts.scrollY();
        QVERIFY(restAt > prev && restAt < 1200);
        f->advance(1000);
        QCOMPARE(ts.scrollY(), restAt);
    }

    void pulledPastAnEndResistsAndSpringsBack_data()
    {
        QTest::addColumn<QRectF>("bounds");
        QTest::addColumn<qreal>("startAt");
        QTest::addColumn<qreal>("pull");
        QTest::addColumn<qreal>("restsAt");
        QTest::newRow("past the top") << QRectF(0, 0, 400, 1500) << 0.0 << 200.0 << 0.0;
        QTest::newRow("past the bottom") << QRectF(0, 0, 400, 1500) << 1200.0 << -200.0 << 1200.0;
        // Content shorter than the window cannot be scrolled away.
        QTest::newRow("short content up") << QRectF(0, 0, 400, 120) << 0.0 << -200.0 << 0.0;
        QTest::newRow("short content down") << QRectF(0, 0, 400, 120) << 0.0 << 200.0 << 0.0;
    }
    void pulledPastAnEndResistsAndSpringsBack()
    {
        QFETCH(QRectF, bounds);
        QFETCH(qreal, startAt);
        QFETCH(qreal, pull);
        QFETCH(qreal, restsAt);
        Scene s;
        TouchScroller ts;
        ts.attach(s.content, s.area, QRectF(0, 0, 400, 300), bounds);
        ts.setScrollY(startAt);
        // Hold the pull: beyond the end the content lags behind the finger.
        f->view()->grabWindow();
        const QPointF from = ts.flickable()->mapToScene(QPointF(200, 150));
        AppFixture::mouseAt(QEvent::MouseButtonPress, from);
        for (int i = 1; i <= 10; ++i) {
            f->advance(30);
            AppFixture::mouseAt(QEvent::MouseMove, from + QPointF(0, pull * i / 10));
        }
        const qreal beyond = std::abs(ts.scrollY() - startAt);
        QVERIFY2(beyond > 10 && beyond < std::abs(pull) - 10, qPrintable(QString::number(beyond)));
        AppFixture::mouseAt(QEvent::MouseButtonRelease, from + QPointF(0, pull));
        rest();
        QCOMPARE(ts.scrollY(), restsAt);
        QVERIFY(!ts.isMoving());
    }

    void tapsReachRestingContentOnly()
    {
        Scene s;
        TouchScroller ts;
        ts.attach(s.content, s.area, QRectF(0, 0, 400, 300), QRectF(0, 0, 400, 1500));
        // A tap on resting content presses the button.
        QVERIFY(f->tap(s.button("btnTop")));
        QCOMPARE(s.clicks.value("btnTop"), 1);
        // A drag that starts on the button scrolls and does not press it.
        f->swipe(s.button("btnTop"), QPointF(0, -100), 10, 30, 200);
        QVERIFY(ts.scrollY() > 50);
        QCOMPARE(s.clicks.value("btnTop"), 1);
        // While the content glides a tap does not reach the button under the finger,
        // and stops the glide.
        ts.setScrollY(650);  // btnMid in the window
        f->swipe(ts.flickable(), QPointF(0, 60), 4, 16);
        f->advance(50);
        QVERIFY(ts.isMoving());
        const QPointF mid = s.button("btnMid")->mapToItem(ts.flickable(), QPointF(100, 30));
        QVERIFY(QRectF(0, 0, 400, 300).contains(mid));
        QVERIFY(f->tap(s.button("btnMid")));
        QCOMPARE(s.clicks.value("btnMid"), 0);
        QVERIFY(!ts.isMoving());
        const qreal stoppedAt = ts.scrollY();
        rest();
        QCOMPARE(ts.scrollY(), stoppedAt);
        // At rest again, taps get through; the fixture's drag() ends at rest.
        ts.setScrollY(0);
        f->drag(ts.flickable(), QPointF(0, -30));
        QVERIFY(!ts.isMoving());
        QVERIFY(f->tap(s.button("btnTop")));
        QCOMPARE(s.clicks.value("btnTop"), 2);
    }

    void indicatorShowsWhileMovingThenFades()
    {
        Scene s;
        TouchScroller ts;
        ts.attach(s.content, s.area, QRectF(0, 0, 400, 300), QRectF(0, 0, 400, 1500));
        QQuickItem *ind = ts.indicator();
        QVERIFY(ind);
        QCOMPARE(ind->opacity(), 0.0);
        f->swipe(ts.flickable(), QPointF(0, -150), 6, 16);
        f->advance(100);
        QVERIFY(ts.isMoving());
        QVERIFY(AppFixture::isShown(ind));
        QCOMPARE(ind->parentItem(), ts.flickable());  // along the window, not scrolled away
        QVERIFY(ind->width() > 0 && ind->width() < 20);  // thin
        while (ts.isMoving())
            f->advance(50);
        f->advance(200);
        QVERIFY(ind->opacity() > 0.0);  // lingers a moment after the stop
        f->advance(600);
        QCOMPARE(ind->opacity(), 0.0);
    }

    void oneAttachmentAtATime()
    {
        Scene s;
        TouchScroller ts;
        ts.attach(s.content, s.area, QRectF(0, 0, 400, 300), QRectF(0, 0, 400, 1500));
        QQuickItem *first = ts.flickable();
        ts.attach(s.button("btnEnd"), s.view, QRectF(0, 0, 100, 100), QRectF(0, 0, 100, 100));
        QCOMPARE(ts.flickable(), first);
        QCOMPARE(ts.content(), s.content);
        QCOMPARE(ts.viewport(), QRectF(0, 0, 400, 300));
        QCOMPARE(s.button("btnEnd")->parentItem(), s.content);
    }

    void detachPutsEverythingBack()
    {
        Scene s;
        TouchScroller ts;
        ts.attach(s.content, s.area, QRectF(0, 0, 400, 300), QRectF(0, 0, 400, 1500));
        QPointer<QQuickItem> window = ts.flickable();
        f->swipe(ts.flickable(), QPointF(0, -150), 10, 30, 200);
        QVERIFY(ts.scrollY() > 0);
        ts.detach();
        f->settle();
        QVERIFY(!ts.isAttached());
        QVERIFY(window.isNull());  // the window and its indicator are gone
        // The content is whole again, where it stood among its siblings.
        QCOMPARE(s.content->parentItem(), s.view);
        QCOMPARE(s.content->position(), QPointF(10, 20));
        QCOMPARE(s.view->childItems().indexOf(s.content), 0);
        // Presses no longer scroll, and taps reach the content.
        const QPointF before = s.content->mapToScene(QPointF(0, 0));
        f->swipe(s.content, QPointF(0, -100), 10, 30, 200);
        QCOMPARE(s.content->mapToScene(QPointF(0, 0)), before);
        QVERIFY(f->tap(s.button("btnTop")));
        QCOMPARE(s.clicks.value("btnTop"), 1);
        // And it can be attached again.
        ts.attach(s.content, s.area, QRectF(0, 0, 400, 300), QRectF(0, 0, 400, 1500));
        QVERIFY(ts.isAttached());
    }
};

SOLVANE_TEST_MAIN(TestTouchScroller)
#include "tst_touchscroller.moc"
