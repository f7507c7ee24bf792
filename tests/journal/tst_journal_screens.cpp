// What the participant sees of the journal: the header's save status in each state (and what
// a screen reader reads of it), and the question before a logout that would leave answers
// on the tablet only.
#include "AppFixture.h"
#include "Wait.h"
#include "shell/AppBoot.h"
#include "dashboard/DashBoardClass.h"
#include "net/CaseDownloads.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "net/Journal.h"
#include "platform/SymbolFactory.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/ScreenNames.h"
#include <QAccessible>
#include <QJsonObject>
#include <QTest>

using App = Mavrin_Activity_MobileApp;

class tst_journal_screens : public QObject {
    Q_OBJECT

    // Logged in through the client, as the login screen does.
    static void logIn(AppFixture &f)
    {
        f.net()->onJson("api/Login/LogOut", {{"IsError", false}});
        f.net()->onJson("api/Login/LogOn", {{"IsError", false}, {"Token", "t0ken"}, {"Id", 7}, {"ParticipantActivityId", 70}});
        App::getInstance()->session()._webServiceInstance->callService(QJsonObject{{"Email", "ann@example.com"}, {"Password", "pw"}}, Api::logOn(),
                                              [](const ServiceResponse &) {}, [](const ServiceResponse &) {});
        f.settle();
        QVERIFY(!App::getInstance()->session()._webServiceInstance->participant().isEmpty());
        if (auto *b = f.find("btnLogoutMc"))
            b->setVisible(true);
        if (auto *b = f.find("btnLoginMc"))
            b->setVisible(false);
        // On the dashboard's chrome, with the welcome line beside the status.
        AppFixture::registerBlankScreens({ScreenName::Dashboard});
        f.app()->changeScreen(ScreenName::Dashboard);
        f.settle();
        Ui::setText(f.find("lblWelcomeUser"), QStringLiteral("Welcome Ann Q Lee"));
    }

    static void answer(AppFixture &f, int n = 1)
    {
        for (int i = 0; i < n; ++i)
            App::getInstance()->session()._webServiceInstance->callService(QJsonObject{{"UserId", 7}, {"QuestionId", 101 + i}, {"ObjAnswers", "[]"}},
                                                  Api::submitAnswer(), [](const ServiceResponse &) {},
                                                  [](const ServiceResponse &) {});
        f.settle();
    }

    static QString spoken(QQuickItem *item)
    {
        QAccessibleInterface *a = QAccessible::queryAccessibleInterface(item);
        return a ? a->text(QAccessible::Name) : QString();
    }

private slots:
    void headerStatus_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("expected");
        QTest::newRow("all saved") << "saved" << "All saved";
        QTest::newRow("kept on the tablet") << "kept" << "Saved on this tablet \u2014 2 to send";
        QTest::newRow("sending") << "sending" << "Sending\u2026";
    }
    void headerStatus()
    {
        QFETCH(QString, state);
        QFETCH(QString, expected);
        AppFixture f;
        QVERIFY(!f.shows("lblSaveStatus"));  // nobody logged in
        logIn(f);
        if (state == "kept") {
            f.net()->on("api/activities/SubmitAnswer", 0, {});  // no network
            answer(f, 2);
        } else if (state == "sending") {
            ScriptedReply held;
            held.hold = true;
            held.body = R"({"IsError":false})";
            f.net()->queue("api/activities/SubmitAnswer", held);
            answer(f);
        }
        QVERIFY(f.shows("lblSaveStatus"));
        QCOMPARE(f.text("lblSaveStatus"), expected);
        QCOMPARE(spoken(f.find("lblSaveStatus")), expected);
        // Wholly inside the header, clear of the logo and the buttons beside it.
        QQuickItem *label = f.find("lblSaveStatus");
        const QRectF r = label->mapRectToScene(QRectF(0, 0, label->width(), label->height()));
        QVERIFY2(r.top() >= 0 && r.bottom() <= 86, qPrintable(QStringLiteral("%1,%2").arg(r.top()).arg(r.bottom())));
        QVERIFY(r.width() >= label->implicitWidth() - 1);  // not cut short
        for (const char *other : {"logo", "btnFacultyMc", "lblWelcomeUser"}) {
            QQuickItem *o = f.find(other);
            if (!o || !f.isShown(o))
                continue;
            const QRectF orect = o->mapRectToScene(QRectF(0, 0, o->width(), o->height()));
            QVERIFY2(!r.intersects(orect), other);
        }
        f.screenshot(QStringLiteral("journal-status-%1").arg(state));
        if (state == "sending")
            f.net()->release();
    }

    // A logout that would leave answers on the tablet only asks first, and keeps them
    // whichever the answer.
    void logoutAsksFirst()
    {
        AppFixture f;
        logIn(f);
        f.net()->on("api/activities/SubmitAnswer", 0, {});
        answer(f, 3);
        QCOMPARE(App::getInstance()->session()._webServiceInstance->unsentCount(), 3);
        QVERIFY(f.tap("btnLogoutMc"));
        QCOMPARE(f.dialogs().size(), 1);
        QCOMPARE(f.dialogMessage(),
                 QStringLiteral("3 of your answers are saved only on this tablet. Stay logged in until they are sent?"));
        QQuickItem *dlg = f.dialogs().last();
        QQuickItem *stay = f.find(dlg, "btnPopupOk");
        QQuickItem *leave = f.find(dlg, "btnPopupCancel");
        QVERIFY(f.isShown(stay) && f.isShown(leave));
        QCOMPARE(Ui::text(f.find(stay, "btnLbl")), QStringLiteral("Stay logged in"));
        QCOMPARE(Ui::text(f.find(leave, "btnLbl")), QStringLiteral("Log out"));
        f.screenshot("journal-logout-question");
        // Stay: still logged in, nothing gone.
        QVERIFY(f.tap(stay));
        QCOMPARE(f.dialogs().size(), 0);
        QVERIFY(!App::getInstance()->session()._webServiceInstance->participant().isEmpty());
        QCOMPARE(App::getInstance()->session()._webServiceInstance->unsentCount(), 3);
        // Log out: the session ends, the answers stay for the next login.
        QVERIFY(f.tap("btnLogoutMc"));
        QVERIFY(f.tap(f.find(f.dialogs().last(), "btnPopupCancel")));
        QVERIFY(App::getInstance()->session()._webServiceInstance->participant().isEmpty());
        QVERIFY(!App::getInstance()->session()._webServiceInstance->hasSession());
        QCOMPARE(App::getInstance()->session()._webServiceInstance->unsentOfOthers(), 3);
        QCOMPARE(App::getInstance()->session()._webServiceInstance->journal()->waitingCountOfOthers(QString()), 3);
    }

    // The dashboard's line for the case videos kept on the tablet, in each state.
    void offlineVideosLine()
    {
        AppFixture f;
        CaseDownloads *d = CaseDownloads::current();
        QVERIFY(d);
        d->setNetworkAccessManager(f.net());  // the scripted network: no file there
        f.net()->onJson("api/Module/GetFullModuleDetails", {{"IsError", false}, {"objValue", QJsonObject{}}});
        f.net()->onJson("api/dashboard/getdashboarddata",
                        {{"IsError", false},
                         {"objValue", QJsonObject{{"PreAssessmentStatus", false}, {"InterventionStatus", false},
                                                  {"PostAssessmentStatus", false}, {"EvaluationStatus", false},
                                                  {"CertificateStatus", false}}}});
        App::registerScreen(ScreenName::Dashboard, [](CourseSession &s) { return new DashBoardClass(s); });
        f.app()->changeScreen(ScreenName::Dashboard);
        f.settle();
        QVERIFY(f.shows("offlineVideosMc"));
        QCOMPARE(f.text("lblOfflineVideos"), QStringLiteral("Case videos for offline use (about 60 MB): not on this tablet"));
        QCOMPARE(Ui::text(f.find(f.find("btnOfflineVideos"), "btnLbl")), QStringLiteral("Download"));
        // Inside the stage, above the footer, clear of the steps.
        QQuickItem *row = f.find("offlineVideosMc");
        const QRectF r = row->mapRectToScene(QRectF(0, 0, row->width(), row->height()));
        QVERIFY(r.bottom() <= f.app()->height() - 30);
        QVERIFY(r.top() >= f.find("btn2")->mapRectToScene(QRectF(0, 0, 1, f.find("btn2")->height())).bottom());
        // The server has no such file: the download stops, and says so.
        QVERIFY(f.tap("btnOfflineVideos"));
        QVERIFY(waitFor([&] { return d->state() == CaseDownloads::State::Stopped; }));
        f.settle();
        QVERIFY2(f.text("lblOfflineVideos").startsWith("Download stopped at 0%"), qPrintable(f.text("lblOfflineVideos")));
        QCOMPARE(Ui::text(f.find(f.find("btnOfflineVideos"), "btnLbl")), QStringLiteral("Resume"));
        f.screenshot("journal-offline-videos-stopped");
    }

    // The demo's key drops the network and brings it back.
    void networkDropKey()
    {
        AppFixture f;
        AppBoot::NetworkDropKey key(Qt::Key_F9, nullptr);
        AppFixture::view()->installEventFilter(&key);
        QVERIFY(!App::getInstance()->session()._webServiceInstance->networkDropped());
        QTest::keyClick(AppFixture::view(), Qt::Key_F9);
        QVERIFY(App::getInstance()->session()._webServiceInstance->networkDropped());
        QTest::keyClick(AppFixture::view(), Qt::Key_F9);
        QVERIFY(!App::getInstance()->session()._webServiceInstance->networkDropped());
        AppFixture::view()->removeEventFilter(&key);
    }

    // Nothing to send: logging out asks nothing.
    void logoutWithNothingWaitingAsksNothing()
    {
        AppFixture f;
        logIn(f);
        QVERIFY(f.tap("btnLogoutMc"));
        QCOMPARE(f.dialogs().size(), 0);
        QVERIFY(App::getInstance()->session()._webServiceInstance->participant().isEmpty());
    }
};

SOLVANE_TEST_MAIN(tst_journal_screens)
#include "tst_journal_screens.moc"
