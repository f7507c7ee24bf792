// Where the art puts things a participant reads: the waiting room's case cards stay on
// the stage and clear of the wall poster, and the information popup's pages start clear
// of the window's faded edges, on both profiles. Screenshots of each for the eye.
#include "ActivityScript.h"
#include "AppFixture.h"
#include "accounts/AccountForm.h"
#include "platform/Clip.h"
#include "platform/TouchScroller.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QTest>

void registerScreens();  // the app's screen table

namespace {
void profiles()
{
    QTest::addColumn<QString>("profile");
    QTest::newRow("ipad") << "ipad";
    QTest::newRow("android") << "android";
}

QRectF onStage(QQuickItem *item)
{
    QQuickItem *stage = item;
    while (stage->parentItem() && stage->parentItem()->parentItem())
        stage = stage->parentItem();
    return item->mapRectToItem(stage, QRectF(0, 0, item->width(), item->height()));
}

QQuickItem *stageOf(QQuickItem *item)
{
    while (item->parentItem() && item->parentItem()->parentItem())
        item = item->parentItem();
    return item;
}
}  // namespace

class TestArtLayout : public QObject {
    Q_OBJECT

private slots:
    void init() { registerScreens(); }

    // Each patient's card, opened in turn: whole on the stage, its pointer over the
    // patient's information control, and not under or over the "Know your A1C" poster.
    void waitingRoomCards_data() { profiles(); }
    void waitingRoomCards()
    {
        QFETCH(QString, profile);
        ActivityRun run(profile);
        run.open(Script::L1);
        AppFixture &f = run.f();
        QQuickItem *poster = f.find("posterMc");
        QVERIFY(poster);
        const QRectF posterRect = onStage(poster);
        for (int n = 1; n <= 3; ++n) {
            QVERIFY(f.tap(QStringLiteral("hoverBtn_%1").arg(n)));
            f.frames(10);
            auto *anim = qobject_cast<Clip *>(
                f.find(f.find(QStringLiteral("mc_patient_%1_pop_up").arg(n)), "mc_popUp_animation"));
            QVERIFY(anim && anim->isVisible());
            QQuickItem *card = anim->childItems().value(0);
            QVERIFY(card);
            const QRectF r = onStage(card);
            const QRectF stage(0, 0, stageOf(card)->width(), stageOf(card)->height());
            QVERIFY2(stage.contains(r), qPrintable(QStringLiteral("card %1 at %2,%3 %4x%5 leaves the stage")
                                                       .arg(n).arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height())));
            QVERIFY2(!r.intersects(posterRect), qPrintable(QStringLiteral("card %1 overlaps the poster").arg(n)));
            // The pointer is the card's first child, drawn towards the patient's control.
            QQuickItem *pointer = card->childItems().value(0);
            QVERIFY(pointer);
            const QRectF info = onStage(f.find(QStringLiteral("hoverBtn_%1").arg(n)));
            const qreal tip = onStage(pointer).center().x();
            QVERIFY2(std::abs(tip - info.center().x()) < 90,
                     qPrintable(QStringLiteral("card %1 points at %2, the patient is at %3").arg(n).arg(tip).arg(info.center().x())));
            f.screenshot(QStringLiteral("waiting-room-card-%1").arg(n));
        }
    }

    // Every page: at rest its title is below the top fade; scrolled to the end, its last
    // line is above the bottom fade. The screenshots show the scrolled page's top edge.
    void popupPagesClearOfTheFades_data() { profiles(); }
    void popupPagesClearOfTheFades()
    {
        QFETCH(QString, profile);
        AppFixture f(profile);
        const qreal fade = 14;
        // The header's five pages, then the welcome page a login opens.
        for (const char *b : {"btnFacultyMc", "btnCMEMc", "btnFAQsMc", "btnContactUsMc", "btnPatientResMc", "dashboard"}) {
            if (QByteArray(b) == "dashboard")
                AccountForm::showWelcomePopup();
            else
                QVERIFY(f.tap(b));
            f.settle();
            QQuickItem *content = f.find("scrollingContentMC");
            TouchScroller *s = f.app()->popupScroller();
            QVERIFY(content && s);
            QQuickItem *title = content->childItems().value(0);
            QVERIFY(title && title->inherits("QQuickText"));
            QVERIFY2(title->y() >= fade, qPrintable(content->state()));
            QVERIFY(content->height() - (title->y() + title->height()) > 0);
            f.screenshot(QStringLiteral("popup-top-") + content->state());
            const qreal viewH = s->viewport().height();
            if (content->height() <= viewH)
                continue;
            for (int i = 0; i < 40 && s->scrollY() < content->height() - viewH - 1; ++i)
                f.drag(s->flickable(), QPointF(0, -400));
            f.advance(2000);
            QCOMPARE(s->scrollY(), content->height() - viewH);
            // The page ends with more room below its last line than the fade takes.
            QQuickItem *body = f.find(content, "pageText");
            QVERIFY(body);
            QVERIFY(content->height() - (body->y() + body->height()) >= fade);
            s->setScrollY(std::min(viewH / 2 + 7, content->height() - viewH));  // somewhere mid-line
            f.settle();
            f.screenshot(QStringLiteral("popup-scrolled-") + content->state());
        }
    }
};

SOLVANE_TEST_MAIN(TestArtLayout)
#include "tst_artlayout.moc"
