// The journal through the real web API client, the real course server and real sockets:
// records made while the server cannot be reached are kept on the tablet, reach the server
// once each and in order when it can, after an outage, a kill of the app, a lost reply, and
// with two participants on one tablet. Timers run on virtual time; the network is real.
#include "CourseServer.h"
#include "Wait.h"
#include "net/CaseDownloads.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "net/Journal.h"
#include "platform/TimeSource.h"
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

namespace {
const QString kClientId = QStringLiteral("0f6d2c1e-8a4b-4c3d-9e2f-1a2b3c4d5e6f");
const QString kPassword = QStringLiteral("Journal-Pass-1");

QJsonArray contentArray(const QString &name)
{
    QFile f(QStringLiteral(SOLVANE_CONTENT_DIR) + QLatin1Char('/') + name);
    f.open(QIODevice::ReadOnly);
    return QJsonDocument::fromJson(f.readAll()).array();
}

struct Participant {
    QString email;
    qint64 id = 0;
    qint64 activityId = 0;
};

// What a screen's callbacks heard about one request.
struct Heard {
    bool ok = false, fault = false, unheard = false;
    ServiceResponse response;
    bool any() const { return ok || fault || unheard; }
};

QString apiBase = QStringLiteral("https://localhost:1/");
}

class tst_journal : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    std::unique_ptr<CourseServer> m_server;
    std::unique_ptr<Relay> m_relay;
    int m_people = 0;

    std::unique_ptr<GameDataService> client(const QString &journalFile)
    {
        auto ws = std::make_unique<GameDataService>();
        ws->setClientId(kClientId);
        ws->trustCaCertificates(m_server->caFile());
        ws->setTransferTimeout(3000);
        ws->setRetryDelays(1000, 4000);
        if (!journalFile.isEmpty())
            ws->openJournal(journalFile);
        return ws;
    }

    std::shared_ptr<Heard> call(GameDataService &ws, const QVariant &body, const QString &url)
    {
        auto h = std::make_shared<Heard>();
        QObject *ctx = &ws;
        ws.callService(
            body, url,
            [h](const ServiceResponse &r) {
                h->ok = true;
                h->response = r;
            },
            [h](const ServiceResponse &r) {
                h->fault = true;
                h->response = r;
            },
            ctx, [h] { h->unheard = true; });
        return h;
    }

    QJsonObject answered(GameDataService &ws, const QVariant &body, const QString &url)
    {
        auto h = call(ws, body, url);
        if (!waitFor([&] { return h->any(); }, 60000))
            return {{"timeout", true}};
        return h->response.json.object();
    }

    Participant signUp(GameDataService &ws)
    {
        Participant p;
        p.email = QStringLiteral("journal%1@example.com").arg(++m_people);
        const QJsonObject made = answered(ws,
                                          QJsonObject{{"FirstName", "Jo"},
                                                      {"LastName", "Ledger"},
                                                      {"Email", p.email},
                                                      {"Password", kPassword},
                                                      {"ConfirmPassword", kPassword},
                                                      {"PracticingTypeId", 501},
                                                      {"OtherPracticingType", ""},
                                                      {"DegreeId", 101},
                                                      {"OtherDegree", ""},
                                                      {"ActivityId", "1"}},
                                          Api::createUser());
        if (made.value("IsError").toBool(true))
            qWarning() << "sign-up:" << made;
        return p;
    }

    bool logIn(GameDataService &ws, Participant &p)
    {
        const QJsonObject o = answered(ws, QJsonObject{{"Email", p.email}, {"Password", kPassword}}, Api::logOn());
        p.id = o.value("Id").toVariant().toLongLong();
        p.activityId = o.value("ParticipantActivityId").toVariant().toLongLong();
        return p.id > 0 && ws.hasSession() && !ws.participant().isEmpty();
    }

    // The course's records, in the order the course asks for them: the server refuses a plan
    // before the activity's end and the post-assessment before the plans, so an order lost on
    // the way shows as a refusal.
    struct Made {
        QList<std::shared_ptr<Heard>> heard;
    };
    Made makeCourseRecords(GameDataService &ws, const Participant &p, qint64 furthest = 950, bool withPost = true)
    {
        Made m;
        const QJsonValue uid(p.id);
        m.heard << call(ws, QJsonObject{{"ModuleId", 1}, {"Email", p.email}}, Api::getActivities(p.email));
        m.heard << call(ws, QJsonObject{{"UserId", uid}, {"QuestionId", 101}, {"ObjAnswers", QJsonArray{QJsonObject{{"id", 1013}}}}},
                        Api::submitAnswer());
        m.heard << call(ws, QJsonObject{{"UserId", uid}, {"Progress", 300}}, Api::setUserProgress());
        m.heard << call(ws, QJsonObject{{"UserId", uid}, {"Progress", furthest}}, Api::setUserProgress());
        if (furthest < 950)
            return m;
        m.heard << call(ws, QJsonObject{{"UserId", uid}}, Api::getURL());
        for (const QJsonValue &t : contentArray("topics.json"))
            for (const QJsonValue &pl : t.toObject().value("plans").toArray()) {
                const QJsonValue plan = pl.toObject().value("id");
                m.heard << call(ws,
                                QJsonObject{{"interventionPlanId", plan},
                                            {"participantSubactivityId", p.activityId},
                                            {"status", "Skip"},
                                            {"UserId", uid}},
                                Api::confirmInterventionPlan(plan.toVariant(), p.id, false));
            }
        if (withPost)
            m.heard << call(ws, postAttempt(p), Api::saveQuestions("Post"));
        return m;
    }

    static QJsonObject postAttempt(const Participant &p)
    {
        QJsonArray answers;
        for (const QJsonValue &qv : contentArray("post-assessment.json")) {
            const QJsonObject q = qv.toObject();
            QJsonValue pick;
            for (const QJsonValue &o : q.value("options").toArray())
                if (o.toObject().value("correct").toBool() && pick.isNull())
                    pick = o.toObject().value("id");
            answers << QJsonObject{{"QuestionId", q.value("id")}, {"Answers", QJsonArray{QJsonObject{{"answerId", pick}}}}};
        }
        return {{"Email", p.email}, {"Questions", answers}, {"ModuleId", "1"}};
    }

    int planCount() const
    {
        int n = 0;
        for (const QJsonValue &t : contentArray("topics.json"))
            n += t.toObject().value("plans").toArray().size();
        return n;
    }

    // What the server holds of the course's records for this participant, each as a count.
    void expectCourseOnServer(const Participant &p, bool whole = true)
    {
        const QVariantList id{p.id};
        QCOMPARE(m_server->count("SELECT COUNT(*) FROM enrolment WHERE participant_id = ? AND started_at IS NOT NULL", id), 1);
        QCOMPARE(m_server->count("SELECT COUNT(*) FROM activity_answer WHERE participant_id = ? AND question_id = 101", id), 1);
        QCOMPARE(m_server->count("SELECT furthest FROM progress WHERE participant_id = ?", id), whole ? 950 : 300);
        if (!whole)
            return;
        QCOMPARE(m_server->count("SELECT COUNT(*) FROM enrolment WHERE participant_id = ? AND activity_finished_at IS NOT NULL", id), 1);
        QCOMPARE(m_server->count("SELECT COUNT(*) FROM plan_decision WHERE participant_id = ? AND status = 'Skip'", id),
                 planCount());
        QCOMPARE(m_server->count("SELECT COUNT(*) FROM post_attempt WHERE participant_id = ?", id), 1);
        QCOMPARE(m_server->count("SELECT COUNT(*) FROM post_attempt WHERE participant_id = ? AND passed = 1", id), 1);
    }

    // Runs virtual time on until the client's journal is empty (each try waits its delay).
    bool drain(GameDataService &ws, int timeoutMs = 90000)
    {
        return waitFor(
            [&] {
                if (ws.unsentCount() == 0 && ws.saveState() == GameDataService::SaveState::AllSaved)
                    return true;
                if (ws.saveState() == GameDataService::SaveState::Waiting)
                    TimeSource::instance()->advance(ws.retryDelay() > 0 ? ws.retryDelay() : 100);
                return false;
            },
            timeoutMs);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        Api::setBase([] { return apiBase; });
        if (!qEnvironmentVariableIsEmpty("JOURNAL_CHILD"))
            return;  // the child of appKilledWithRecordsPending uses its parent's server
        TimeSource::instance()->setVirtual(true);
        m_server = std::make_unique<CourseServer>(m_dir.filePath("server/data"));
        // Three case videos of a few megabytes, served from the server's media folder.
        for (int n = 1; n <= 3; ++n) {
            QFile f(m_dir.filePath(QStringLiteral("server/data/media/case%1.mp4").arg(n)));
            QVERIFY(f.open(QIODevice::WriteOnly));
            QByteArray block(64 * 1024, Qt::Uninitialized);
            for (int k = 0; k < 32; ++k) {
                for (int j = 0; j < block.size(); ++j)
                    block[j] = char((j * 7 + k * 13 + n) & 0xff);
                f.write(block);
            }
        }
        QVERIFY2(m_server->start(), qPrintable(m_server->log()));
        m_relay = std::make_unique<Relay>();
        m_relay->setTarget(m_server->port());
        apiBase = QStringLiteral("https://localhost:%1/").arg(m_relay->port());
        Api::setBase([] { return apiBase; });
    }

    void cleanupTestCase()
    {
        m_relay.reset();
        m_server.reset();
    }

    void init()
    {
        if (!m_relay)
            return;
        // Each case leaves the server up and the network there.
        m_relay->setDown(false);
        if (m_server->port() != m_relay->port())
            m_relay->setTarget(m_server->port());
    }

    // Every endpoint of the app's table has a route on the course server.
    void everyEndpointHasAServerRoute()
    {
        QFile f(QStringLiteral(SOLVANE_SERVER_ROUTES));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QString source = QString::fromUtf8(f.readAll());
        QSet<QString> routes;
        static const QRegularExpression route(QStringLiteral("\\{\"([a-z/]+)\",\\s*bind"));
        for (auto it = route.globalMatch(source); it.hasNext();)
            routes.insert(it.next().captured(1));
        QVERIFY2(routes.size() > 10, "the route table was not found in the server's source");
        for (const Api::Endpoint &e : Api::endpoints()) {
            QString key = QString::fromLatin1(e.path).toLower();
            QVERIFY(key.startsWith("api/"));
            key = key.mid(4);
            while (key.endsWith('/'))
                key.chop(1);
            QVERIFY2(routes.contains(key), qPrintable(QStringLiteral("no server route for ") + e.path));
        }
        // And each builder's URL finds its own row.
        const QList<QPair<QString, Api::Id>> built = {
            {Api::getUserById(7), Api::Id::GetUserById},
            {Api::getActivities("a@b.c"), Api::Id::GetActivities},
            {Api::interventionActivities(7), Api::Id::InterventionActivities},
            {Api::getQuestions("Post", "a@b.c"), Api::Id::GetPostQuestions},
            {Api::getEvaluationQuestions("a@b.c"), Api::Id::GetEvaluationQuestions},
            {Api::confirmInterventionPlan(3, 7, true), Api::Id::ConfirmInterventionPlan},
        };
        for (const auto &[url, id] : built)
            QCOMPARE(Api::endpointOf(QUrl(url)), &Api::endpoint(id));
    }

    // The server cannot be reached in the middle of the course, three ways.
    void outage_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("network gone") << "network";
        QTest::newRow("server stopped (SIGSTOP)") << "stopped";
        QTest::newRow("server killed and started again") << "killed";
    }
    void outage()
    {
        QFETCH(QString, how);
        auto ws = client(m_dir.filePath(QStringLiteral("outage-%1.db").arg(how)));
        Participant p = signUp(*ws);
        QVERIFY(logIn(*ws, p));
        QSignalSpy transport(ws.get(), &AbstractDataService::transportFailed);
        QSignalSpy refused(ws.get(), &AbstractDataService::recordRefused);
        if (how == "network")
            m_relay->setDown(true);
        else if (how == "stopped")
            m_server->pause();
        else
            m_server->kill9();

        Made m = makeCourseRecords(*ws, p);
        // The first one waits on a server that says nothing: its time runs out.
        if (how == "stopped")
            QVERIFY(waitFor([&] {
                TimeSource::instance()->advance(500);
                return ws->saveState() == GameDataService::SaveState::Waiting;
            }));
        // Every screen heard "kept" and went on; nobody was told of a network problem.
        for (const auto &h : m.heard)
            QVERIFY(waitFor([&] { return h->ok; }));
        for (const auto &h : m.heard)
            QVERIFY(h->response.kept);
        QCOMPARE(transport.count(), 0);
        // The superseded progress save is not kept twice.
        QCOMPARE(ws->unsentCount(), m.heard.size() - 1);
        QCOMPARE(ws->saveStatusText(), QStringLiteral("Saved on this tablet \u2014 %1 to send").arg(m.heard.size() - 1));
        QCOMPARE(m_server->count("SELECT COUNT(*) FROM enrolment WHERE participant_id = ? AND started_at IS NOT NULL", {p.id}),
                 0);

        if (how == "network")
            m_relay->setDown(false);
        else if (how == "stopped")
            m_server->resume();
        else {
            QVERIFY2(m_server->start(), qPrintable(m_server->log()));
            m_relay->setTarget(m_server->port());
        }
        QVERIFY(drain(*ws));
        QVERIFY2(refused.isEmpty(), qPrintable(refused.value(0).value(0).toString()));
        expectCourseOnServer(p);
        QCOMPARE(ws->saveStatusText(), QStringLiteral("All saved"));
    }

    // A reply lost after the server applied the record: the record goes again with its key,
    // and the server has it once.
    void replyLostAfterTheServerApplied()
    {
        auto ws = client(m_dir.filePath("lost-reply.db"));
        Participant p = signUp(*ws);
        QVERIFY(logIn(*ws, p));
        // Up to the post-assessment, online.
        makeCourseRecords(*ws, p, 950, false);
        QVERIFY(drain(*ws));
        QCOMPARE(m_server->count("SELECT COUNT(*) FROM post_attempt WHERE participant_id = ?", {p.id}), 0);

        // The attempt, whose answer is lost on the way back.
        m_relay->loseNextReply();
        auto h = call(*ws, postAttempt(p), Api::saveQuestions("Post"));
        QVERIFY(waitFor([&] { return m_relay->repliesLost() == 1; }));
        // The server did write it before its answer was lost.
        QVERIFY(waitFor([&] { return m_server->count("SELECT COUNT(*) FROM post_attempt WHERE participant_id = ?", {p.id}) == 1; }));
        // The network stack sends it again on a new connection at once, or the journal does
        // after its wait: either way under the same key.
        QVERIFY(drain(*ws));
        QVERIFY(h->ok);
        expectCourseOnServer(p);
    }

    // A post-assessment taken offline is marked by the server later; an attempt below the
    // pass mark is then said to the participant, who was only told it was kept.
    void anOfflineAttemptIsMarkedLaterAndSaid()
    {
        auto ws = client(m_dir.filePath("marked-later.db"));
        Participant p = signUp(*ws);
        QVERIFY(logIn(*ws, p));
        makeCourseRecords(*ws, p, 950, false);
        QVERIFY(drain(*ws));
        QSignalSpy said(ws.get(), &AbstractDataService::recordRefused);
        m_relay->setDown(true);
        QJsonObject wrong = postAttempt(p);
        QJsonArray answers;
        for (const QJsonValue &a : wrong.value("Questions").toArray()) {
            QJsonObject o = a.toObject();
            o.insert("Answers", QJsonArray{QJsonObject{{"answerId", QJsonValue::Null}}});
            answers << o;
        }
        wrong.insert("Questions", answers);
        auto h = call(*ws, wrong, Api::saveQuestions("Post"));
        QVERIFY(waitFor([&] { return h->ok; }));
        QVERIFY(h->response.kept);
        m_relay->setDown(false);
        QVERIFY(drain(*ws));
        QCOMPARE(m_server->count("SELECT COUNT(*) FROM post_attempt WHERE participant_id = ? AND passed = 0", {p.id}), 1);
        QCOMPARE(said.count(), 1);
        QVERIFY2(said.at(0).at(0).toString().contains("Please verify your answers"), qPrintable(said.at(0).at(0).toString()));
        QVERIFY(ws->journal()->refused(ws->participant()).isEmpty());  // the server has it
    }

    // The app killed with records in the journal; the next start, after the same
    // participant's login, sends them.
    void appKilledWithRecordsPending()
    {
        const QString journal = m_dir.filePath("killed.db");
        Participant p;
        {
            auto ws = client(QString());
            p = signUp(*ws);
        }
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("JOURNAL_CHILD", journal);
        env.insert("JOURNAL_CHILD_BASE", apiBase);
        env.insert("JOURNAL_CHILD_CA", m_server->caFile());
        env.insert("JOURNAL_CHILD_EMAIL", p.email);
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {"childMakesRecordsAndDies"});
        // The relay runs here: wait with the event loop going.
        QVERIFY(waitFor([&] { return child.state() == QProcess::NotRunning; }, 120000));
        QCOMPARE(child.exitStatus(), QProcess::CrashExit);  // killed, not ended
        {
            Journal j;
            QVERIFY(j.open(journal));
            QCOMPARE(j.waitingCountOfOthers(QString()), 3);  // the second progress save took the place of the first
        }
        QCOMPARE(m_server->count("SELECT COUNT(*) FROM enrolment WHERE participant_id = (SELECT id FROM participant WHERE email = ?) AND started_at IS NOT NULL",
                                 {p.email}),
                 0);

        auto ws = client(journal);
        QCOMPARE(ws->unsentCount(), 0);  // nobody logged in: nothing goes
        QCOMPARE(ws->unsentOfOthers(), 3);
        QVERIFY(logIn(*ws, p));
        QCOMPARE(ws->unsentCount(), 3);
        QVERIFY(drain(*ws));
        expectCourseOnServer(p, false);
    }

    // Run as a child process by the case above: logs in, loses the network, makes records and
    // is killed as soon as they are in the journal.
    void childMakesRecordsAndDies()
    {
        const QString journal = qEnvironmentVariable("JOURNAL_CHILD");
        if (journal.isEmpty())
            QSKIP("run by appKilledWithRecordsPending");
        apiBase = qEnvironmentVariable("JOURNAL_CHILD_BASE");
        GameDataService ws;
        ws.setClientId(kClientId);
        ws.trustCaCertificates(qEnvironmentVariable("JOURNAL_CHILD_CA"));
        QVERIFY(ws.openJournal(journal));
        Participant p;
        p.email = qEnvironmentVariable("JOURNAL_CHILD_EMAIL");
        QVERIFY2(logIn(ws, p), qPrintable(apiBase + " " + p.email));
        ws.setNetworkDropped(true);
        Made m = makeCourseRecords(ws, p, 300);
        for (const auto &h : m.heard)
            QVERIFY(waitFor([&] { return h->ok && h->response.kept; }));
        ::raise(SIGKILL);
    }

    // Two participants on one tablet: each one's records go only in their own session.
    void twoParticipantsOnOneTablet()
    {
        auto ws = client(m_dir.filePath("shared-tablet.db"));
        Participant a = signUp(*ws);
        Participant b = signUp(*ws);
        QVERIFY(logIn(*ws, a));
        m_relay->setDown(true);
        Made ma = makeCourseRecords(*ws, a);
        for (const auto &h : ma.heard)
            QVERIFY(waitFor([&] { return h->ok; }));
        const int aWaiting = ws->unsentCount();
        QVERIFY(aWaiting > 0);
        ws->forgetSession();  // A logs out
        QCOMPARE(ws->unsentCount(), 0);
        QCOMPARE(ws->unsentOfOthers(), aWaiting);

        m_relay->setDown(false);
        QVERIFY(logIn(*ws, b));
        QCOMPARE(ws->unsentOfOthers(), aWaiting);
        Made mb = makeCourseRecords(*ws, b, 300);
        QVERIFY(drain(*ws));
        expectCourseOnServer(b, false);
        // Nothing of A's went under B's token, nor at all.
        QCOMPARE(ws->unsentOfOthers(), aWaiting);
        QCOMPARE(m_server->count("SELECT COUNT(*) FROM enrolment WHERE participant_id = ? AND started_at IS NOT NULL", {a.id}), 0);
        QCOMPARE(m_server->count("SELECT COUNT(*) FROM plan_decision WHERE participant_id = ?", {b.id}), 0);

        QVERIFY(logIn(*ws, a));
        QVERIFY(drain(*ws));
        expectCourseOnServer(a);
        QCOMPARE(ws->unsentOfOthers(), 0);
    }

    // A record the server will never take (its question is not in the course): kept with
    // the server's message, said, and the records after it still go.
    void aRefusedRecordIsKeptAndSaid()
    {
        auto ws = client(m_dir.filePath("refused.db"));
        Participant p = signUp(*ws);
        QVERIFY(logIn(*ws, p));
        QSignalSpy refused(ws.get(), &AbstractDataService::recordRefused);
        QSignalSpy errors(ws.get(), &AbstractDataService::errorReported);
        m_relay->setDown(true);
        auto gone = call(*ws, QJsonObject{{"UserId", p.id}, {"QuestionId", 999}, {"ObjAnswers", QJsonArray{QJsonObject{{"id", 9991}}}}},
                         Api::submitAnswer());
        auto next = call(*ws, QJsonObject{{"UserId", p.id}, {"Progress", 120}}, Api::setUserProgress());
        QVERIFY(waitFor([&] { return gone->ok && next->ok; }));
        m_relay->setDown(false);
        QVERIFY(drain(*ws));
        QCOMPARE(refused.count(), 1);
        QVERIFY2(refused.at(0).at(0).toString().contains("is not part of the course"), qPrintable(refused.at(0).at(0).toString()));
        QVERIFY(errors.count() >= 1);
        QCOMPARE(m_server->count("SELECT furthest FROM progress WHERE participant_id = ?", {p.id}), 120);
        const QList<Journal::Record> kept = ws->journal()->refused(ws->participant());
        QCOMPARE(kept.size(), 1);
        QVERIFY(kept.at(0).refused.contains("is not part of the course"));
    }

    // A read the participant waits on does not queue behind a background record the server
    // does not answer: the record steps aside (it stays in the journal) and goes after.
    void aReadDoesNotWaitBehindAKeptRecord()
    {
        auto ws = client(m_dir.filePath("read-first.db"));
        Participant p = signUp(*ws);
        QVERIFY(logIn(*ws, p));
        m_server->pause();
        auto save = call(*ws, QJsonObject{{"UserId", p.id}, {"Progress", 100}}, Api::setUserProgress());
        QCOMPARE(ws->saveState(), GameDataService::SaveState::Sending);
        auto read = call(*ws, QJsonObject{{"UserId", p.id}, {"TopicName", "Confidence"}}, Api::getQuestionsByTopic());
        // One request's time without an answer, not two.
        TimeSource::instance()->advance(3100);
        QVERIFY(waitFor([&] { return read->any(); }));
        QVERIFY(!save->fault);
        m_server->resume();
        QVERIFY(drain(*ws));
        QCOMPARE(m_server->count("SELECT furthest FROM progress WHERE participant_id = ?", {p.id}), 100);
    }

    // The course's content read online is there offline (a decision point's questions),
    // with no network problem raised; what was never read is not.
    void contentReadOnlineIsThereOffline()
    {
        auto ws = client(m_dir.filePath("reads.db"));
        Participant p = signUp(*ws);
        QVERIFY(logIn(*ws, p));
        const QJsonObject confidence{{"UserId", p.id}, {"TopicName", "Confidence"}};
        auto online = call(*ws, confidence, Api::getQuestionsByTopic());
        QVERIFY(waitFor([&] { return online->any(); }));
        QVERIFY(online->ok && !online->response.cached);
        QCOMPARE(online->response.contentVersion.size(), 16);
        QVERIFY(online->response.body.contains("\"Id\""));

        QSignalSpy transport(ws.get(), &AbstractDataService::transportFailed);
        m_relay->setDown(true);
        auto offline = call(*ws, confidence, Api::getQuestionsByTopic());
        QVERIFY(waitFor([&] { return offline->any(); }));
        QVERIFY(offline->ok && offline->response.cached);
        QCOMPARE(offline->response.body, online->response.body);
        QCOMPARE(transport.count(), 0);
        auto never = call(*ws, QJsonObject{{"UserId", p.id}, {"TopicName", "Metformin"}}, Api::getQuestionsByTopic());
        QVERIFY(waitFor([&] { return never->any(); }));
        QVERIFY(never->unheard);
        QCOMPARE(transport.count(), 1);
    }

    // The case videos for offline use: a download cut in the middle goes on where it stopped,
    // a file that does not match the published checksum is not used, and all can be removed.
    void caseVideosDownloadResumeAndCheck()
    {
        auto ws = client(QString());
        const QString folder = m_dir.filePath("videos");
        const QStringList files{"case1.mp4", "case2.mp4", "case3.mp4"};
        CaseDownloads d(QUrl(apiBase + "media/"), files, folder);
        d.setSslConfiguration(ws->sslConfiguration());
        QCOMPARE(d.state(), CaseDownloads::State::None);
        const qint64 whole = 3 * 32 * 64 * 1024;

        const qint64 before = m_relay->bytesDown();
        m_relay->cutAfter(whole / 2);
        d.start();
        QVERIFY(waitFor([&] { return d.state() == CaseDownloads::State::Stopped; }, 60000));
        QCOMPARE(d.bytesTotal(), whole);
        QVERIFY(d.bytesDone() > 0 && d.bytesDone() < whole);
        QVERIFY(d.localFile("case3.mp4").isEmpty());
        d.start();
        QVERIFY(waitFor([&] { return d.state() != CaseDownloads::State::Downloading; }, 60000));
        QVERIFY2(d.state() == CaseDownloads::State::Complete, qPrintable(d.lastError()));
        QCOMPARE(d.bytesDone(), whole);
        // Only the rest came the second time (and a little of TLS and HTTP around it).
        QVERIFY2(m_relay->bytesDown() - before < whole + whole / 10, qPrintable(QString::number(m_relay->bytesDown() - before)));
        for (const QString &name : files) {
            QFile mine(d.localFile(name)), theirs(m_dir.filePath("server/data/media/" + name));
            QVERIFY(mine.open(QIODevice::ReadOnly) && theirs.open(QIODevice::ReadOnly));
            QVERIFY(mine.readAll() == theirs.readAll());
        }

        // A part whose bytes are not the server's: refused, thrown away, fetched again.
        d.remove();
        QVERIFY(d.localFile("case1.mp4").isEmpty());
        {
            QDir().mkpath(folder);
            QFile part(QDir(folder).filePath("case2.mp4.part"));
            QVERIFY(part.open(QIODevice::WriteOnly));
            part.write(QByteArray(32 * 64 * 1024, 'x'));
        }
        d.start();
        QVERIFY(waitFor([&] { return d.state() == CaseDownloads::State::Stopped; }, 60000));
        QVERIFY2(d.lastError().contains("checksum"), qPrintable(d.lastError()));
        QVERIFY(d.localFile("case2.mp4").isEmpty());
        QVERIFY(!QFile::exists(QDir(folder).filePath("case2.mp4.part")));
        d.start();
        QVERIFY(waitFor([&] { return d.state() != CaseDownloads::State::Downloading; }, 60000));
        QVERIFY2(d.state() == CaseDownloads::State::Complete, qPrintable(d.lastError()));
        d.remove();
        QCOMPARE(QDir(folder).entryList(QDir::Files).size(), 0);
    }

    // Online, a kept record is answered by the server as before, with its key on the wire.
    void onlineTheScreenHearsTheServer()
    {
        auto ws = client(m_dir.filePath("online.db"));
        Participant p = signUp(*ws);
        QVERIFY(logIn(*ws, p));
        auto h = call(*ws, QJsonObject{{"ModuleId", 1}, {"Email", p.email}}, Api::getActivities(p.email));
        QVERIFY(waitFor([&] { return h->any(); }));
        QVERIFY(h->ok);
        QVERIFY(!h->response.kept);
        QCOMPARE(h->response.status, 200);
        QCOMPARE(ws->unsentCount(), 0);
    }
};

QTEST_MAIN(tst_journal)
#include "tst_journal.moc"
