#include "AppFixture.h"
#include "platform/SymbolFactory.h"
#include "shell/DialogManager.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QFont>
#include <QTest>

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
        QCOMPARE(d->popupMc()->parentItem(), f.app()->clipHolder());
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

    void aDialogLeftOverLiesUnderTheNextScreen()
    {
        AppFixture f;
        DialogManager::createDialogWithSingleButton("Error", "Some Error Occured, Please try again later", "Ok");
        f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        f.settle();
        QCOMPARE(f.dialogs().size(), 1);
        const auto layer = f.app()->clipHolder()->childItems();
        QVERIFY(layer.indexOf(f.dialogs().first()) < layer.indexOf(f.find("DASHBOARD_view")));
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
