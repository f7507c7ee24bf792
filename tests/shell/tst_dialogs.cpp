#include "AppFixture.h"
#include "platform/SymbolFactory.h"
#include "shell/DialogManager.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/Screen.h"
#include <QFont>
#include <QTest>

namespace {
// A screen whose view takes every press on its area, where a screen stands.
class TapCatcher : public QQuickItem {
public:
    TapCatcher(int *taps, QQuickItem *parent) : QQuickItem(parent), m_taps(taps)
    {
        setAcceptedMouseButtons(Qt::LeftButton);
        setPosition(QPointF(106, 112));
        setSize(QSizeF(800, 560));
    }

protected:
    void mousePressEvent(QMouseEvent *) override { ++*m_taps; }

private:
    int *m_taps;
};

class TapCatcherScreen : public Screen {
public:
    TapCatcherScreen(CourseSession &session, int *taps)
        : Screen(session), m_view(new TapCatcher(taps, Mavrin_Activity_MobileApp::getInstance()->clipHolder()))
    {
    }
    void unload() override { delete m_view.data(); }

private:
    QPointer<QQuickItem> m_view;
};
}

class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { AppFixture::registerBlankScreens({"LOGIN", "DASHBOARD"}); }
    void showsTitleMessageAndOneButton()
    {
        AppFixture f;
        auto *d = DialogManager::createDialogWithSingleButton(QStringLiteral("My Profile"),
                                                              QStringLiteral("Your profile submitted successfully."),
                                                              QStringLiteral("Ok"));
        f.settle();
        QCOMPARE(f.dialogs().size(), 1);
        QCOMPARE(f.dialogTitle(), QStringLiteral("My Profile"));
        QCOMPARE(f.dialogMessage(), QStringLiteral("Your profile submitted successfully."));
        QVERIFY(!AppFixture::isShown(f.find(d->popupMc(), "btnPopupCancel")));
        QCOMPARE(Ui::text(f.find(d->popupMc(), "btnLbl")), QStringLiteral("Ok"));
        // The button stands at half the view's width.
        QQuickItem *ok = f.find(d->popupMc(), "btnPopupOk");
        QCOMPARE(ok->x() + ok->width() / 2, d->popupMc()->width() / 2);
        QCOMPARE(d->popupMc()->parentItem(), f.app()->dialogLayer());
        f.screenshot(QStringLiteral("dialog"));
        QVERIFY(f.closeDialog());
        QCOMPARE(f.dialogs().size(), 0);
    }

    void stackedDialogsCloseTopFirst()
    {
        AppFixture f;
        int first = 0, second = 0;
        DialogManager::createDialogWithSingleButton("A", "first", "Ok", [&] { ++first; });
        DialogManager::createDialogWithSingleButton("B", "second", "Ok", [&] { ++second; });
        f.settle();
        QCOMPARE(f.dialogTitle(), QStringLiteral("B"));
        QVERIFY(f.closeDialog());
        QCOMPARE(second, 1);
        QCOMPARE(f.dialogs().size(), 1);
        QCOMPARE(f.dialogTitle(), QStringLiteral("A"));
        QVERIFY(f.closeDialog());
        QCOMPARE(first, 1);
    }

    void doubleTapRunsListenerOnce()
    {
        AppFixture f;
        int calls = 0;
        auto *d = DialogManager::createDialogWithSingleButton("T", "M", "Ok", [&] { ++calls; });
        f.settle();
        d->pressOk();
        d->pressOk();
        f.settle();
        QCOMPARE(calls, 1);
    }

    void listenerSwitchingScreensClosesFirst()
    {
        AppFixture f;
        bool dialogGoneWhenCalled = false;
        DialogManager::createDialogWithSingleButton("T", "M", "Ok", [&] {
            dialogGoneWhenCalled = f.dialogs().isEmpty();
            Mavrin_Activity_MobileApp::getInstance()->changeScreen(QStringLiteral("LOGIN"));
        });
        f.settle();
        QVERIFY(f.closeDialog());
        QVERIFY(dialogGoneWhenCalled);
        QCOMPARE(f.dialogs().size(), 0);
    }

    // A dialog stays on top and answers taps until it is answered, whatever comes after it:
    // a screen that takes every tap on its area, or the information popup. Once answered,
    // nothing of it is left to take the header's taps.
    void aDialogStaysOnTopUntilAnswered_data()
    {
        QTest::addColumn<bool>("popupFirst");
        QTest::newRow("left as the next screen comes") << false;
        QTest::newRow("made while the information popup is open") << true;
    }
    void aDialogStaysOnTopUntilAnswered()
    {
        QFETCH(bool, popupFirst);
        AppFixture f;
        int screenTaps = 0;
        Mavrin_Activity_MobileApp::registerScreen(QStringLiteral("TAPCATCHER"),
                                                  [&screenTaps](CourseSession &s) { return new TapCatcherScreen(s, &screenTaps); });
        int answered = 0;
        if (popupFirst) {
            QVERIFY(f.tap("btnFacultyMc"));
            QVERIFY(f.shows("popupMc"));
            DialogManager::createDialogWithSingleButton("Error", "m", "Ok", [&] { ++answered; });
        } else {
            DialogManager::createDialogWithSingleButton("Error", "m", "Ok", [&] { ++answered; });
            f.app()->changeScreen(QStringLiteral("TAPCATCHER"));
        }
        f.settle();
        QCOMPARE(f.dialogs().size(), 1);
        QVERIFY(f.closeDialog());  // a real tap at the button's centre
        QCOMPARE(answered, 1);
        QCOMPARE(screenTaps, 0);
        QCOMPARE(f.dialogs().size(), 0);
        if (!popupFirst) {
            QVERIFY(f.tap("btnFacultyMc"));
            QVERIFY(f.shows("popupMc"));
        }
        QVERIFY(f.tap("btnClose"));
        QVERIFY(!f.shows("popupMc"));
    }

    void markupIsFormattedAndMissingTextIsEmpty()
    {
        AppFixture f;
        auto *d = DialogManager::createDialogWithSingleButton(QString(), QStringLiteral("line one<br/><b>bold</b>"),
                                                              QStringLiteral("Ok"));
        f.settle();
        QCOMPARE(f.dialogTitle(), QString());
        auto *content = f.find(d->popupMc(), "txtPopupContent");
        QCOMPARE(content->property("textFormat").toInt(), int(Qt::RichText));
        // Two lines: the break was read as markup, not shown as text.
        QVERIFY(content->property("contentHeight").toReal() > content->property("font").value<QFont>().pixelSize() * 2);
    }
};

SOLVANE_TEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
