// Clips: numbered frames, labels as states, the timeline on frame ticks, taps through
// real mouse events; and the symbol factory's lookup by instance name.
#include "AppFixture.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "platform/TimeSource.h"
#include <QTest>

namespace {
// A ten-frame timeline with labels at 1 ("_up"), 4 ("walk") and 8 ("disabled"); the
// labels are also the art's states. A button with a pressable child, a text field.
const QByteArray kScene = R"(
import QtQuick
import Solvane 1.0
Item {
    width: 1024; height: 768
    Clip {
        objectName: "timeline"
        totalFrames: 10
        frameLabels: ({ "_up": 1, "walk": 4, "disabled": 8 })
        states: [ State { name: "_up" }, State { name: "walk" }, State { name: "disabled" } ]
    }
    Clip {
        objectName: "stateOnly"
        states: [ State { name: "_up" }, State { name: "_down" } ]
    }
    Clip {
        objectName: "button"
        x: 100; y: 100; width: 200; height: 80
        property int childPresses: 0
        MouseArea {
            objectName: "inner"
            anchors.fill: parent
            onPressed: parent.childPresses++
        }
    }
    Item {
        objectName: "nest"
        Item { Item { objectName: "deep"; property int depth: 3 } }
        Item { objectName: "deep"; property int depth: 1 }
    }
    Text { objectName: "label"; x: 400; y: 100; width: 200; height: 30; text: "Welcome Ann Lee" }
}
)";
}

class TestClip : public QObject {
    Q_OBJECT
    QQuickItem *root = nullptr;
    Clip *clip(const char *name) { return SymbolFactory::childAs<Clip>(root, QString::fromLatin1(name)); }

private slots:
    void init()
    {
        AppFixture::view();
        root = SymbolFactory::createFromSource(kScene, AppFixture::view()->contentItem());
        QVERIFY(root);
    }
    void cleanup()
    {
        delete root;
        root = nullptr;
    }

    void gotoAndStop_data()
    {
        QTest::addColumn<QVariant>("target");
        QTest::addColumn<int>("frame");
        QTest::addColumn<QString>("label");   // the label in effect, which is also the state
        QTest::newRow("frame 5") << QVariant(5) << 5 << "walk";
        QTest::newRow("frame as text") << QVariant("9") << 9 << "disabled";
        QTest::newRow("label") << QVariant("walk") << 4 << "walk";
        QTest::newRow("last label") << QVariant("disabled") << 8 << "disabled";
        QTest::newRow("past the end") << QVariant(99) << 10 << "disabled";
        QTest::newRow("before the start") << QVariant(-3) << 1 << "_up";
    }
    void gotoAndStop()
    {
        QFETCH(QVariant, target);
        QFETCH(int, frame);
        QFETCH(QString, label);
        Clip *c = clip("timeline");
        c->gotoAndStop(3);
        QList<int> entered;
        connect(c, &Clip::frameEntered, this, [&](int f) { entered << f; });
        c->gotoAndStop(target);
        QCOMPARE(c->currentFrame(), frame);
        QCOMPARE(c->currentLabel(), label);
        QCOMPARE(c->state(), label);
        QCOMPARE(entered, QList<int>{frame});
        QVERIFY(!c->isPlaying());
    }

    void labelsThatAreOnlyStates()
    {
        Clip *c = clip("stateOnly");
        QVERIFY(c->hasLabel("_up"));
        QVERIFY(!c->hasLabel("disabled"));
        c->gotoAndStop(QStringLiteral("_down"));
        QCOMPARE(c->state(), QStringLiteral("_down"));
        QCOMPARE(c->currentFrame(), 1);
        QVERIFY(clip("timeline")->hasLabel("walk"));
    }

    void gotoAndPlayRunsOnFrameTicks_data()
    {
        QTest::addColumn<bool>("loops");
        QTest::addColumn<QList<int>>("frames");
        QTest::newRow("loops") << true << QList<int>{7, 8, 9, 10, 1, 2};
        QTest::newRow("stops at the end") << false << QList<int>{7, 8, 9, 10};
    }
    void gotoAndPlayRunsOnFrameTicks()
    {
        QFETCH(bool, loops);
        QFETCH(QList<int>, frames);
        Clip *c = clip("timeline");
        c->setLoops(loops);
        c->gotoAndPlay(6);
        QCOMPARE(c->currentFrame(), 6);
        QVERIFY(c->isPlaying());
        QList<int> entered;
        connect(c, &Clip::frameEntered, this, [&](int f) { entered << f; });
        TimeSource::instance()->advanceFrames(6);
        QCOMPARE(entered, frames);
        QCOMPARE(c->isPlaying(), loops);
        QCOMPARE(c->state(), loops ? QStringLiteral("_up") : QStringLiteral("disabled"));
        c->stop();
        TimeSource::instance()->advanceFrames(5);
        QCOMPARE(entered, frames);
    }

    void taps_data()
    {
        QTest::addColumn<bool>("buttonMode");
        QTest::addColumn<bool>("mouseChildren");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<int>("childPresses");
        QTest::newRow("button, children off") << true << false << 1 << 0;
        QTest::newRow("button, children on") << true << true << 0 << 1;
        QTest::newRow("no button, children off") << false << false << 0 << 0;
        QTest::newRow("no button") << false << true << 0 << 1;
    }
    void taps()
    {
        QFETCH(bool, buttonMode);
        QFETCH(bool, mouseChildren);
        QFETCH(int, clicks);
        QFETCH(int, childPresses);
        AppFixture f(QStringLiteral("ipad"), false);
        Clip *b = clip("button");
        b->setButtonMode(buttonMode);
        b->setMouseChildren(mouseChildren);
        int clicked = 0;
        connect(b, &Clip::clicked, this, [&] { ++clicked; });
        QVERIFY(f.tap(b));
        QCOMPARE(clicked, clicks);
        QCOMPARE(b->property("childPresses").toInt(), childPresses);
#if QT_CONFIG(cursor)
        QCOMPARE(b->cursor().shape(), buttonMode ? Qt::PointingHandCursor : Qt::ArrowCursor);
#endif
    }

    void aClickNeedsTheReleaseOnTheClip()
    {
        AppFixture f(QStringLiteral("ipad"), false);
        Clip *b = clip("button");
        b->setButtonMode(true);
        b->setMouseChildren(false);
        int clicked = 0;
        connect(b, &Clip::clicked, this, [&] { ++clicked; });
        f.press(b);
        QVERIFY(b->isPressed());
        QTest::mouseMove(f.view(), QPoint(700, 600));
        QTest::mouseRelease(f.view(), Qt::LeftButton, Qt::NoModifier, QPoint(700, 600));
        QVERIFY(!b->isPressed());
        QCOMPARE(clicked, 0);
        // Hidden or disabled clips take no clicks, not even in code.
        b->setEnabled(false);
        b->click();
        b->setEnabled(true);
        b->setVisible(false);
        b->click();
        QCOMPARE(clicked, 0);
        b->setVisible(true);
        b->click();
        QCOMPARE(clicked, 1);
    }

    void aTextFieldTakesClicksThroughItsRelay()
    {
        AppFixture f(QStringLiteral("ipad"), false);
        auto *label = SymbolFactory::child(root, "label");
        int clicked = 0;
        connect(ClickRelay::of(label), &ClickRelay::clicked, this, [&] { ++clicked; });
        QCOMPARE(ClickRelay::of(label), ClickRelay::of(label));  // one relay per item
        QVERIFY(f.tap(label));
        QCOMPARE(clicked, 1);
        label->setWidth(20);  // the relay keeps the field's size
        QCOMPARE(ClickRelay::of(label)->width(), 20.0);
    }

    void childLookupByInstanceName()
    {
        // The nearest placed child of that name wins.
        QCOMPARE(SymbolFactory::child(root, "deep")->property("depth").toInt(), 1);
        QVERIFY(!SymbolFactory::child(root, "nosuchchild"));
        QVERIFY(!SymbolFactory::child(nullptr, "deep"));
        QCOMPARE(SymbolFactory::childAs<Clip>(root, "label"), nullptr);  // wrong type
        QCOMPARE(Ui::text(SymbolFactory::child(root, "label")), QStringLiteral("Welcome Ann Lee"));
    }

    void symbolsAreMadeWithTheirName()
    {
        AppFixture::view();
        QQuickItem *parent = AppFixture::view()->contentItem();
        QVERIFY(SymbolFactory::exists("DialogPopup_Ipad2"));
        QVERIFY(!SymbolFactory::exists("NoSuchSymbol"));
        QPointer<QQuickItem> d = SymbolFactory::create(QStringLiteral("DialogPopup_Ipad2"), parent);
        QVERIFY(d);
        QCOMPARE(d->property("symbol").toString(), QStringLiteral("DialogPopup_Ipad2"));
        QCOMPARE(d->parentItem(), parent);
        QVERIFY(SymbolFactory::child(d, "btnPopupOk"));
        QVERIFY(!SymbolFactory::create(QStringLiteral("NoSuchSymbol"), parent));
        SymbolFactory::remove(d);
        QVERIFY(!d->parentItem());
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(d.isNull());
    }
};

SOLVANE_TEST_MAIN(TestClip)
#include "tst_clip.moc"
