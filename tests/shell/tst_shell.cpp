#include "AppFixture.h"
#include "platform/AppSettings.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "platform/SystemServices.h"
#include "platform/TouchScroller.h"
#include "shell/Base.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QDate>
#include <QTest>

class TestShell : public QObject {
    Q_OBJECT
    QStringList &log = AppFixture::blankScreenLog;

private slots:
    void init()
    {
        AppFixture::registerBlankScreens({"LOGIN", "DASHBOARD", "ACTIVITY", "EDITSIGNUP", "SIGNUP", "POSTTEST"});
        log.clear();
    }

    void startUpShowsLoginWithHeaderState()
    {
        AppFixture f;
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("LOGIN"));
        QVERIFY(!f.shows("lblWelcomeUser"));
        QVERIFY(f.shows("btnLoginMc"));
        QVERIFY(!f.shows("btnLogoutMc"));
        QVERIFY(!f.shows("btnHomeMc"));
        QVERIFY(!f.shows("btnMyAccountMc"));
        QVERIFY(!f.shows("popupMc"));
        QVERIFY(SystemServices::instance()->keepAwakeRequested());
        QVERIFY(f.text("lblFooter").contains(QString::number(QDate::currentDate().year())));
        QVERIFY(!f.app()->isAndroid);
        f.screenshot(QStringLiteral("shell-start"));
    }

    void platformDetection_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("os");
        QTest::addColumn<bool>("android");
        QTest::newRow("android") << "AND 32,0,0,100" << "Linux 5.10" << true;
        QTest::newRow("AND but not Linux") << "AND 32,0,0,100" << "Windows 10" << false;
        QTest::newRow("Linux but not AND") << "IOS 32,0,0" << "Linux 5.10" << false;
        QTest::newRow("lower-case and") << "and 32" << "Linux" << false;
        QTest::newRow("ipad") << "IOS 32,0,0" << "iPhone OS 17.0 iPad" << false;
    }
    void platformDetection()
    {
        QFETCH(QString, version);
        QFETCH(QString, os);
        QFETCH(bool, android);
        AppFixture f(QStringLiteral("ipad"), false);
        SystemServices::instance()->setRuntimeVersion(version);
        SystemServices::instance()->setOsDescription(os);
        f.app()->startUp();
        QCOMPARE(f.app()->isAndroid, android);
        QCOMPARE(f.app()->currentOS, os);
    }

    void changeScreenUnloadsOnceAndAppliesChrome()
    {
        AppFixture f;
        log.clear();
        f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        QCOMPARE(log, (QStringList{"LOGIN:unload", "DASHBOARD:built"}));
        QVERIFY(!f.shows("btnHomeMc"));
        QVERIFY(f.shows("btnMyAccountMc"));
        QVERIFY(f.shows("lblWelcomeUser"));
        f.app()->changeScreen(QStringLiteral("EDITSIGNUP"));
        QVERIFY(f.shows("btnHomeMc"));
        QVERIFY(f.shows("btnMyAccountMc"));
    }

    void dashboardStopsSoundBeforeBuilding()
    {
        AppFixture f;
        const int before = SystemServices::instance()->stopAllSoundCount();
        int stopsWhenBuilt = -1;
        Mavrin_Activity_MobileApp::registerScreen(QStringLiteral("DASHBOARD"), [&] {
            stopsWhenBuilt = SystemServices::instance()->stopAllSoundCount();
            return nullptr;
        });
        f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        QCOMPARE(stopsWhenBuilt, before + 1);
        AppFixture::registerBlankScreens({"DASHBOARD"});
    }

    void unknownScreenIsIgnored()
    {
        AppFixture f;
        log.clear();
        f.app()->changeScreen(QStringLiteral("NOSUCHSCREEN"));
        QCOMPARE(log, QStringList{"LOGIN:unload"});
        QVERIFY(!f.app()->currentScreen());
    }

    void activityChromeAndLeavingEmptiesLayer()
    {
        AppFixture f;
        f.app()->changeScreen(QStringLiteral("ACTIVITY"));
        QVERIFY(!f.shows("lblWelcomeUser"));
        QVERIFY(!f.shows("bg"));
        QVERIFY(!f.shows("logo"));
        QVERIFY(f.shows("btnMyAccountMc"));
        log.clear();
        QVERIFY(f.tap("btnMyAccountMc"));
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("ACTIVITY"));
        // The activity puts things straight into the layer; a dialog too.
        auto *extra = Ui::newContainer(f.app()->clipHolder());
        QPointer<QQuickItem> watch = extra;
        QVERIFY(f.tap("btnHomeMc"));
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
        QVERIFY(watch.isNull() || !watch->parentItem());
        const auto kids = f.app()->clipHolder()->childItems();
        QCOMPARE(kids.size(), 1);  // only the dashboard's view
        QCOMPARE(kids.first()->objectName(), QStringLiteral("DASHBOARD_view"));
    }

    void headerButtons_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("screen");
        QTest::newRow("home") << "btnHomeMc" << "DASHBOARD";
        QTest::newRow("my account") << "btnMyAccountMc" << "EDITSIGNUP";
        QTest::newRow("welcome label") << "lblWelcomeUser" << "EDITSIGNUP";
        QTest::newRow("login") << "btnLoginMc" << "LOGIN";
    }
    void headerButtons()
    {
        QFETCH(QString, control);
        QFETCH(QString, screen);
        AppFixture f;
        f.app()->changeScreen(QStringLiteral("POSTTEST"));
        log.clear();
        QVERIFY(f.tap(control));
        QCOMPARE(f.app()->currentScreenName(), screen);
        QCOMPARE(log, (QStringList{"POSTTEST:unload", screen + ":built"}));
    }

    void loginTapOnLoginBuildsFreshLogin()
    {
        AppFixture f;
        log.clear();
        QVERIFY(f.tap("btnLoginMc"));
        QCOMPARE(log, (QStringList{"LOGIN:unload", "LOGIN:built"}));
    }

    void logoutSwapsButtonsAndKeepsRecord()
    {
        AppFixture f;
        Mavrin_Activity_MobileApp::_profileObj.email = QStringLiteral("ann@example.org");
        f.find("btnLogoutMc")->setVisible(true);
        f.find("btnLoginMc")->setVisible(false);
        f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        QVERIFY(f.tap("btnLogoutMc"));
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("LOGIN"));
        QVERIFY(f.shows("btnLoginMc"));
        QVERIFY(!f.find("btnLogoutMc")->isVisible());
        QCOMPARE(Mavrin_Activity_MobileApp::_profileObj.email, QStringLiteral("ann@example.org"));
        QCOMPARE(f.net()->requests.size(), 0);  // nothing sent
    }

    void privacyOpensBrowser()
    {
        AppFixture f;
        QList<QUrl> opened;
        SystemServices::instance()->setBrowserHandler([&](const QUrl &u) { opened << u; });
        QVERIFY(f.tap("btnDisclaimer"));
        QCOMPARE(opened.size(), 1);
        QCOMPARE(opened.first().toString(), AppSettings::current().privacyPolicyUrl);
    }

    void popupPages_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("page");
        QTest::addColumn<QString>("profile");
        for (const char *p : {"ipad", "android"}) {
            QTest::addRow("faculty-%s", p) << "btnFacultyMc" << "faculty" << p;
            QTest::addRow("cme-%s", p) << "btnCMEMc" << "cme" << p;
            QTest::addRow("faq-%s", p) << "btnFAQsMc" << "faq" << p;
            QTest::addRow("contact-%s", p) << "btnContactUsMc" << "contactUs" << p;
            QTest::addRow("pr-%s", p) << "btnPatientResMc" << "pr" << p;
        }
    }
    void popupPages()
    {
        QFETCH(QString, button);
        QFETCH(QString, page);
        QFETCH(QString, profile);
        AppFixture f(profile);
        QVERIFY(f.tap(button));
        QVERIFY(f.shows("popupMc"));
        QCOMPARE(f.find("scrollingContentMC")->state(), page);
        TouchScroller *s = f.app()->popupScroller();
        QVERIFY(s && s->isAttached());
        QCOMPARE(f.app()->popupContainer()->position(), QPointF(f.app()->isAndroid ? 236 : 106, 112));
        auto *frame = f.find("scrollingContainer");
        QCOMPARE(s->viewport(), QRectF(0, 0, frame->width() - 15, frame->height() - 35));
        f.screenshot(QStringLiteral("popup-") + page);
        QVERIFY(f.tap("btnClose"));
        QVERIFY(!f.shows("popupMc"));
        QVERIFY(!f.app()->popupScroller());
    }

    void secondPageKeepsOneScroller()
    {
        AppFixture f;
        QVERIFY(f.tap("btnFacultyMc"));
        QPointer<QQuickItem> firstWindow = f.app()->popupScroller()->flickable();
        f.app()->openCMEpopup();
        f.settle();
        QCOMPARE(f.find("scrollingContentMC")->state(), QStringLiteral("cme"));
        QVERIFY(firstWindow.isNull());
        int windows = 0;
        for (QQuickItem *c : f.find("popupMc")->childItems())
            for (QQuickItem *g : c->childItems())
                windows += g->objectName() == QLatin1String("touchScrollerWindow");
        QCOMPARE(windows, 1);
    }

    void popupOverActivityPausesAndResumes()
    {
        AppFixture f;
        f.app()->changeScreen(QStringLiteral("ACTIVITY"));
        log.clear();
        QVERIFY(f.tap("btnFAQsMc"));
        QVERIFY(f.tap("btnClose"));
        QCOMPARE(log, (QStringList{"ACTIVITY:pause", "ACTIVITY:play"}));
        f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        log.clear();
        QVERIFY(f.tap("btnFAQsMc"));
        QVERIFY(f.tap("btnClose"));
        QCOMPARE(log, QStringList{});
    }

    void setUpButtonTwiceCallsOnce()
    {
        AppFixture f;
        auto *b = f.clip("btnFacultyMc");
        int a = 0, c = 0;
        Base::setUpButton(b, QStringLiteral("One"), [&](QQuickItem *) { ++a; });
        Base::setUpButton(b, QStringLiteral("Two"), [&](QQuickItem *) { ++c; });
        QCOMPARE(f.text("btnFacultyMc"), QString());  // the clip itself has no text
        QCOMPARE(Ui::text(f.find(b, "btnLbl")), QStringLiteral("Two"));
        QVERIFY(f.tap(b));
        QCOMPARE(a + c, 1);
        QCOMPARE(c, 1);
    }
};

SOLVANE_TEST_MAIN(TestShell)
#include "tst_shell.moc"
