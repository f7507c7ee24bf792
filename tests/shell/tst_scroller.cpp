// The app's scroll bar through real mouse input, frame by frame on virtual time.
#include "AppFixture.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "platform/TimeSource.h"
#include "shell/Scroller.h"
#include <QTest>

namespace {
// A rationale holder with a list (the target) at (40, 30) of the given height.
QByteArray holderQml(int listHeight)
{
    return QByteArray(R"(
import QtQuick
import Solvane 1.0
Item {
    objectName: "holder"
    x: 100; y: 80; width: 600; height: 600
    Clip {
        objectName: "list"
        x: 40; y: 30; width: 300; height: )") + QByteArray::number(listHeight) + R"(
        Rectangle { anchors.fill: parent; color: "#ddd" }
    }
}
)";
}

struct Bar {
    QQuickItem *holder = nullptr;
    QQuickItem *list = nullptr;
    Scroller *bar = nullptr;
    explicit Bar(int listHeight)
    {
        holder = SymbolFactory::createFromSource(holderQml(listHeight), AppFixture::view()->contentItem());
        list = SymbolFactory::child(holder, "list");
        bar = new Scroller(list);
        bar->setParentItem(holder);
    }
    ~Bar() { delete holder; }
    Clip *part(const char *name) const { return SymbolFactory::childAs<Clip>(bar, QString::fromLatin1(name)); }
    qreal ratio() const { return (list->height() - bar->range()) / bar->range(); }
    // The list's y as its holder shows it, from the formula.
    qreal expectedY() const { return bar->ctrl() - bar->handleY() * ratio(); }
};

QPointF centre(QQuickItem *i) { return i->mapToScene(QPointF(i->width() / 2, i->height() / 2)); }
}

class TestScroller : public QObject {
    Q_OBJECT
    AppFixture *f = nullptr;
    void frames(int n) { f->frames(n); }

private slots:
    void init() { f = new AppFixture(QStringLiteral("ipad"), false); }
    void cleanup()
    {
        delete f;
        f = nullptr;
    }

    void setUpFromTheAssets()
    {
        Bar b(900);
        auto *track = SymbolFactory::child(b.bar, "track");
        Clip *handle = b.part("dragHandleMC");
        QCOMPARE(b.bar->top(), handle->y());
        QCOMPARE(b.bar->dragBot(), b.bar->top() + track->height() - handle->height());
        QCOMPARE(b.bar->range(), track->height() - handle->height() - b.bar->top());
        QCOMPARE(b.bar->ctrl(), 30.0);
        QCOMPARE(b.bar->assets()->position(), QPointF(40 + 5, 30 + 10));
        QCOMPARE(b.bar->position(), QPointF(40 + 300 + 5, 30 + 5));
        QVERIFY(AppFixture::isShown(b.bar));
        f->screenshot(QStringLiteral("scroller"));
        // The mask: at the list's place, list width + 10 by track + down arrow + 15.
        QQuickItem *mask = b.bar->mask();
        QCOMPARE(mask->parentItem(), b.holder);
        QVERIFY(mask->clip());
        QCOMPARE(QRectF(mask->position(), mask->size()),
                 QRectF(40, 30, 310, track->height() + b.part("downScrollControl")->height() + 15));
        QCOMPARE(b.bar->targetY(), 30.0);
        QCOMPARE(b.list->mapToItem(b.holder, QPointF(0, 0)), QPointF(40, 30));
#if QT_CONFIG(cursor)
        for (const char *p : {"dragHandleMC", "upScrollControl", "downScrollControl"})
            QCOMPARE(b.part(p)->cursor().shape(), Qt::PointingHandCursor);
#endif
    }

    void holdingAnArrowMovesTenPerFrameToTheEnd_data()
    {
        QTest::addColumn<bool>("down");
        QTest::newRow("down") << true;
        QTest::newRow("up") << false;
    }
    void holdingAnArrowMovesTenPerFrameToTheEnd()
    {
        QFETCH(bool, down);
        Bar b(900);
        f->view()->grabWindow();
        if (!down) {  // start from the bottom
            AppFixture::mouseAt(QEvent::MouseButtonPress, centre(b.part("downScrollControl")));
            frames(30);
            AppFixture::mouseAt(QEvent::MouseButtonRelease, centre(b.part("downScrollControl")));
        }
        const qreal start = down ? b.bar->top() : b.bar->dragBot();
        const qreal end = down ? b.bar->dragBot() : b.bar->top();
        QCOMPARE(b.bar->handleY(), start);
        Clip *arrow = b.part(down ? "downScrollControl" : "upScrollControl");
        AppFixture::mouseAt(QEvent::MouseButtonPress, centre(arrow));
        QVERIFY(down ? b.bar->isDown() : b.bar->isUp());
        const int steps = int(std::ceil(std::abs(end - start) / Scroller::arrowMove));
        for (int i = 1; i <= steps; ++i) {
            frames(1);
            const qreal want = down ? std::min(end, start + 10 * i) : std::max(end, start - 10 * i);
            QCOMPARE(b.bar->handleY(), want);
            QCOMPARE(b.bar->targetY(), b.expectedY());
        }
        frames(10);
        QCOMPARE(b.bar->handleY(), end);
        QCOMPARE(b.bar->targetY(), b.bar->ctrl() - end * b.ratio());
        AppFixture::mouseAt(QEvent::MouseButtonRelease, centre(arrow));
        QVERIFY(!b.bar->isUp() && !b.bar->isDown());
    }

    void releasingOnTheArrowStopsIt()
    {
        Bar b(900);
        f->view()->grabWindow();
        Clip *arrow = b.part("downScrollControl");
        AppFixture::mouseAt(QEvent::MouseButtonPress, centre(arrow));
        frames(3);
        AppFixture::mouseAt(QEvent::MouseButtonRelease, centre(arrow));
        frames(10);
        QCOMPARE(b.bar->handleY(), b.bar->top() + 30);
    }

    void slidingOffAHeldArrowKeepsItGoing()
    {
        Bar b(900);
        f->view()->grabWindow();
        Clip *arrow = b.part("downScrollControl");
        AppFixture::mouseAt(QEvent::MouseButtonPress, centre(arrow));
        frames(2);
        AppFixture::mouseAt(QEvent::MouseMove, centre(arrow) + QPointF(150, 40));
        AppFixture::mouseAt(QEvent::MouseButtonRelease, centre(arrow) + QPointF(150, 40));
        QVERIFY(b.bar->isDown());
        frames(30);
        QCOMPARE(b.bar->handleY(), b.bar->dragBot());
        // The other arrow then takes over at once.
        Clip *up = b.part("upScrollControl");
        AppFixture::mouseAt(QEvent::MouseButtonPress, centre(up));
        frames(2);
        QCOMPARE(b.bar->handleY(), b.bar->dragBot() - 20);
        AppFixture::mouseAt(QEvent::MouseButtonRelease, centre(up));
        QVERIFY(!b.bar->isUp() && !b.bar->isDown());
    }

    void draggingTheHandleStaysOnTheTrack()
    {
        Bar b(900);
        f->view()->grabWindow();
        Clip *handle = b.part("dragHandleMC");
        const qreal x = handle->x();
        const QPointF from = centre(handle);
        AppFixture::mouseAt(QEvent::MouseButtonPress, from);
        AppFixture::mouseAt(QEvent::MouseMove, from + QPointF(30, 100));
        QCOMPARE(b.bar->handleY(), b.bar->top() + 100);
        QCOMPARE(handle->x(), x);
        QCOMPARE(b.bar->targetY(), b.expectedY());
        AppFixture::mouseAt(QEvent::MouseMove, from + QPointF(0, 1000));
        QCOMPARE(b.bar->handleY(), b.bar->dragBot());
        QCOMPARE(b.bar->targetY(), b.bar->ctrl() - b.bar->dragBot() * b.ratio());
        AppFixture::mouseAt(QEvent::MouseMove, from + QPointF(0, -1000));
        QCOMPARE(b.bar->handleY(), b.bar->top());
        QCOMPARE(b.bar->targetY(), b.bar->ctrl());
        // A release anywhere ends the drag.
        AppFixture::mouseAt(QEvent::MouseMove, from + QPointF(200, 50));
        AppFixture::mouseAt(QEvent::MouseButtonRelease, from + QPointF(200, 50));
        AppFixture::mouseAt(QEvent::MouseMove, from + QPointF(0, 150));
        QCOMPARE(b.bar->handleY(), b.bar->top() + 50);
    }

    void aShortListHidesTheBarButStaysMasked()
    {
        Bar b(200);
        QVERIFY(!b.bar->isVisible());
        QQuickItem *mask = b.bar->mask();
        QVERIFY(mask && mask->clip());
        QCOMPARE(b.list->parentItem(), mask);
        QCOMPARE(b.list->mapToItem(b.holder, QPointF(0, 0)), QPointF(40, 30));
    }

    void aListPlacedAfterTheBarIsMaskedThen()
    {
        auto *holder = SymbolFactory::createFromSource(holderQml(900), AppFixture::view()->contentItem());
        QQuickItem *list = SymbolFactory::child(holder, "list");
        list->setParentItem(nullptr);
        Scroller bar(list);
        QVERIFY(!bar.mask());
        list->setParentItem(holder);
        QVERIFY(bar.mask());
        QCOMPARE(bar.mask()->parentItem(), holder);
        QCOMPARE(list->parentItem(), bar.mask());
        delete holder;
    }
};

SOLVANE_TEST_MAIN(TestScroller)
#include "tst_scroller.moc"
