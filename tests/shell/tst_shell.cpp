#include "AppFixture.h"
#include "platform/AppSettings.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "platform/SystemServices.h"
#include "platform/TouchScroller.h"
#include "shell/Base.h"
#include "shell/DialogManager.h"
#include "net/GameDataService.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include <QDate>
#include <QFontInfo>
#include <QTest>
#include <functional>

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
        // Steps 4 and 12: the rendering quality asked for, the policy file recorded.
        QVERIFY(SystemServices::instance()->highQualityRendering());
        QCOMPARE(SystemServices::instance()->policyFiles().last(),
                 QUrl(f.app()->session().API_PATH + QStringLiteral("crossdomain.xml")));
        QVERIFY(f.app()->session().API_PATH.endsWith(QLatin1Char('/')));
        // The art asks for "GothamBook"; the shipped free font answers.
        QCOMPARE(QFontInfo(QFont(QStringLiteral("GothamBook"))).family(), QStringLiteral("Open Sans"));
        f.screenshot(QStringLiteral("shell-start"));
    }

    // The background rings are raw pixel resources: a missing or mangled one only warns
    // and leaves a hole in the background, so check that each one was read at its size.
    void backgroundPicturesAreRead()
    {
        AppFixture f;
        QList<QQuickItem *> pictures;
        std::function<void(QQuickItem *)> walk = [&](QQuickItem *item) {
            if (QByteArray(item->metaObject()->className()).startsWith("Picture"))
                pictures << item;
            for (QQuickItem *child : item->childItems())
                walk(child);
        };
        walk(AppFixture::view()->contentItem());
        QCOMPARE(pictures.size(), 2);
        const QList<QSizeF> sizes{{380, 400}, {190, 360}};
        for (int i = 0; i < pictures.size(); ++i) {
            QCOMPARE(QSizeF(pictures[i]->implicitWidth(), pictures[i]->implicitHeight()), sizes[i]);
            QVERIFY(AppFixture::isShown(pictures[i]));
        }
    }

    void shellOnBothProfiles_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::newRow("ipad") << "ipad";
        QTest::newRow("android") << "android";
    }
    void shellOnBothProfiles()
    {
        QFETCH(QString, profile);
        AppFixture f(profile);
        const QSize stage = profile == QLatin1String("android") ? QSize(1280, 800) : QSize(1024, 768);
        QCOMPARE(f.find("bg")->size(), QSizeF(stage));
        QCOMPARE(f.app()->clipHolder()->size(), QSizeF(stage));
        // The header and footer lie on the stage, nothing cut off at its right edge.
        for (const char *n : {"btnFacultyMc", "btnPatientResMc", "btnLoginMc", "btnDisclaimer", "lblFooter", "logo"}) {
            QQuickItem *i = f.find(n);
            const QRectF r = i->mapRectToItem(f.app(), QRectF(0, 0, i->width(), i->height()));
            QVERIFY2(QRectF(QPointF(0, 0), QSizeF(stage)).contains(r), n);
        }
        QCOMPARE(f.text("lblFooter"),
                 QStringLiteral("\u00A9 %1 Solvane Medical Education, all rights reserved.").arg(QDate::currentDate().year()));
        // A signed-in look: dashboard chrome with a welcome line, and the loading indicator.
        f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        Ui::setText(f.find("lblWelcomeUser"), QStringLiteral("Welcome Ann Q Lee"));
        f.find("btnLoginMc")->setVisible(false);
        f.find("btnLogoutMc")->setVisible(true);
        f.screenshot(QStringLiteral("shell-dashboard-chrome"));
        f.app()->setLoadingVisibility(true);
        f.frames(4);
        QVERIFY(f.app()->loadingVisible());
        f.screenshot(QStringLiteral("shell-loading"));
    }

    void welcomeLabelIsATextFieldAndATapTarget()
    {
        AppFixture f;
        f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        QQuickItem *label = f.find("lblWelcomeUser");
        QVERIFY(!qobject_cast<Clip *>(label));
        Ui::setText(label, QStringLiteral("Welcome Ann Lee"));
        QCOMPARE(f.text("lblWelcomeUser"), QStringLiteral("Welcome Ann Lee"));
#if QT_CONFIG(cursor)
        QCOMPARE(label->cursor().shape(), Qt::ArrowCursor);  // no button settings for a label
#endif
        log.clear();
        QVERIFY(f.tap(label));
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("EDITSIGNUP"));
    }

    void aTappedHeaderControlGoesBackToUp()
    {
        AppFixture f;
        Clip *b = f.clip("btnFAQsMc");
        b->gotoAndStop(QStringLiteral("_down"));
        QVERIFY(f.tap(b));
        QCOMPARE(b->state(), QStringLiteral("_up"));
        QVERIFY(f.tap("btnClose"));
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
        Mavrin_Activity_MobileApp::registerScreen(QStringLiteral("DASHBOARD"), [&](CourseSession &) -> Screen * {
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
        Screen *login = f.app()->currentScreen();
        log.clear();
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no screen named"));
        f.app()->changeScreen(QStringLiteral("NOSUCHSCREEN"));
        QCOMPARE(log, QStringList{});
        QCOMPARE(f.app()->currentScreen(), login);
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("LOGIN"));
        QVERIFY(!f.shows("btnHomeMc"));
    }

    void aScreenThatMovesOnWhileItIsBuilt()
    {
        AppFixture f;
        // A screen whose constructor already switches on: it never shows.
        struct MovesOn : Screen {
            explicit MovesOn(CourseSession &s) : Screen(s)
            {
                AppFixture::blankScreenLog << QStringLiteral("SIGNUP:built");
                Mavrin_Activity_MobileApp::getInstance()->changeScreen(QStringLiteral("DASHBOARD"));
            }
            void unload() override { AppFixture::blankScreenLog << QStringLiteral("SIGNUP:unload"); }
        };
        Mavrin_Activity_MobileApp::registerScreen(QStringLiteral("SIGNUP"), [](CourseSession &s) { return new MovesOn(s); });
        log.clear();
        f.app()->changeScreen(QStringLiteral("SIGNUP"));
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("DASHBOARD"));
        QVERIFY(f.app()->currentScreen());
        QCOMPARE(log, (QStringList{"LOGIN:unload", "SIGNUP:built", "DASHBOARD:built", "SIGNUP:unload"}));
        QVERIFY(!f.shows("btnHomeMc"));  // the dashboard's chrome, not the sign-up's
        QVERIFY(f.shows("btnMyAccountMc"));
        f.app()->changeScreen(QStringLiteral("LOGIN"));
        QCOMPARE(log.last(), QStringLiteral("LOGIN:built"));
        QCOMPARE(log.count(QStringLiteral("DASHBOARD:unload")), 1);
        AppFixture::registerBlankScreens({"SIGNUP"});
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
        QCOMPARE(f.dialogs().size(), 0);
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
        Mavrin_Activity_MobileApp::getInstance()->session()._profileObj.email = QStringLiteral("ann@example.org");
        f.find("btnLogoutMc")->setVisible(true);
        f.find("btnLoginMc")->setVisible(false);
        f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        QVERIFY(f.tap("btnLogoutMc"));
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("LOGIN"));
        QVERIFY(f.shows("btnLoginMc"));
        QVERIFY(!f.find("btnLogoutMc")->isVisible());
        QCOMPARE(Mavrin_Activity_MobileApp::getInstance()->session()._profileObj.email, QStringLiteral("ann@example.org"));
        QCOMPARE(f.net()->requests.size(), 0);  // nothing sent
    }

    // A logged-in participant's logout ends the session on the server too, with the token it
    // had; the login screen comes at once, without waiting for the answer.
    void logoutEndsTheSessionOnTheServer()
    {
        AppFixture f;
        f.net()->queue(QStringLiteral("Login/LogOut"), ScriptedReply{200, R"({"IsError":false,"ErrorMessage":""})", false, true});
        GameDataService *service = Mavrin_Activity_MobileApp::getInstance()->session()._webServiceInstance;
        QVERIFY(service);
        service->setSessionToken(QStringLiteral("tok-123"));
        f.find("btnLogoutMc")->setVisible(true);
        f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        QVERIFY(f.tap("btnLogoutMc"));
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("LOGIN"));
        QVERIFY(!service->hasSession());
        QCOMPARE(f.net()->count(QStringLiteral("Login/LogOut")), 1);
        const RecordedRequest *r = f.net()->last(QStringLiteral("Login/LogOut"));
        QCOMPARE(r->headers.value("authorization"), QByteArray("Bearer tok-123"));
        QCOMPARE(r->method, QByteArray("POST"));
        f.net()->release();
        QTRY_COMPARE(f.net()->inFlight(), 0);
        QCOMPARE(f.app()->currentScreenName(), QStringLiteral("LOGIN"));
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

    void leavingTheActivityDropsItsDialogs()
    {
        AppFixture f;
        f.app()->changeScreen(QStringLiteral("ACTIVITY"));
        int called = 0;
        DialogManager::createDialogWithSingleButton(QStringLiteral("Network Problem"), QStringLiteral("m"),
                                                    QStringLiteral("Ok"), [&] { ++called; });
        f.settle();
        QCOMPARE(f.dialogs().size(), 1);
        f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        f.settle();
        QCOMPARE(f.dialogs().size(), 0);
        QCOMPARE(called, 0);
    }

    void dashboardPageAsTheLoginShowsIt_data()
    {
        QTest::addColumn<QString>("profile");
        QTest::newRow("ipad") << "ipad";
        QTest::newRow("android") << "android";
    }
    void dashboardPageAsTheLoginShowsIt()
    {
        QFETCH(QString, profile);
        AppFixture f(profile);
        // What the login screen does after a login.
        f.find("popupMc")->setVisible(true);
        f.clip("scrollingContentMC")->gotoAndStop(QStringLiteral("dashboard"));
        f.app()->scrollbarPopup();
        f.app()->changeScreen(QStringLiteral("DASHBOARD"));
        QVERIFY(f.shows("popupMc"));  // stays open over the dashboard
        QCOMPARE(f.find("scrollingContentMC")->state(), QStringLiteral("dashboard"));
        QVERIFY(f.app()->popupScroller()->isAttached());
        f.screenshot(QStringLiteral("popup-dashboard"));
    }

    void eachPageIsMeasuredWhenItOpens()
    {
        AppFixture f;
        auto *frame = f.find("scrollingContainer");
        const qreal viewH = frame->height() - 35;
        QMap<QString, qreal> heights;
        // Open every page after a different one, so a stale height would show.
        for (const char *b : {"btnFAQsMc", "btnFacultyMc", "btnCMEMc", "btnContactUsMc", "btnPatientResMc", "btnCMEMc"}) {
            QVERIFY(f.tap(b));
            QQuickItem *content = f.find("scrollingContentMC");
            TouchScroller *s = f.app()->popupScroller();
            const qreal measured = s->flickable()->property("contentHeight").toReal();
            QCOMPARE(measured, std::max(content->height(), viewH));
            // What was measured is the page as it is drawn, not the page before.
            f.grab();
            QCOMPARE(std::max(content->height(), viewH), measured);
            heights[content->state()] = content->height();
        }
        QCOMPARE(heights.size(), 5);
        QVERIFY(heights.value("cme") > viewH);  // a long page that scrolls
    }

    void hidingThroughLoginKeepsTheScrollerTillTheNextOpening()
    {
        AppFixture f;
        QVERIFY(f.tap("btnCMEMc"));
        TouchScroller *first = f.app()->popupScroller();
        QVERIFY(f.tap("btnLoginMc"));  // the header stays in reach over the popup
        QVERIFY(!f.shows("popupMc"));
        QCOMPARE(f.app()->popupScroller(), first);
        QVERIFY(first->isAttached());
        QVERIFY(f.tap("btnFAQsMc"));
        QVERIFY(f.app()->popupScroller()->isAttached());
        int windows = 0;
        for (QQuickItem *c : f.find("popupMc")->childItems())
            for (QQuickItem *g : c->childItems())
                windows += g->objectName() == QLatin1String("touchScrollerWindow");
        QCOMPARE(windows, 1);
    }

    void longPagesScrollToTheirEnd_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("profile");
        for (const char *p : {"ipad", "android"})
            for (const char *b : {"btnFacultyMc", "btnCMEMc", "btnFAQsMc", "btnContactUsMc", "btnPatientResMc"})
                QTest::addRow("%s-%s", b, p) << b << p;
    }
    void longPagesScrollToTheirEnd()
    {
        QFETCH(QString, button);
        QFETCH(QString, profile);
        AppFixture f(profile);
        QVERIFY(f.tap(button));
        TouchScroller *s = f.app()->popupScroller();
        QQuickItem *content = f.find("scrollingContentMC");
        const qreal viewH = s->viewport().height();
        if (content->height() <= viewH)
            return;
        // Drag up until the end shows; the last line is inside the window.
        for (int i = 0; i < 40 && s->scrollY() < content->height() - viewH - 1; ++i)
            f.drag(s->flickable(), QPointF(0, -400));
        f.advance(2000);
        QCOMPARE(s->scrollY(), content->height() - viewH);
        f.screenshot(QStringLiteral("popup-") + content->state() + QStringLiteral("-end"));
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
        QVERIFY(f.tap("btnPatientResMc"));  // a page button tapped while the popup shows
        QCOMPARE(f.find("scrollingContentMC")->state(), QStringLiteral("pr"));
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
