// The whole course, walked by a scripted participant on the real app: the X display,
// the real network stack and TLS against a running course server, the real case videos.
// Each step is one test function; a step whose screen is not in this build yet is
// skipped and the walk stops there, and the last step checks what the server recorded
// of everything the walk did.
#include "CourseApi.h"
#include "Participant.h"
#include "platform/AppSettings.h"
#include "platform/DeviceStore.h"
#include "platform/SystemServices.h"
#include "activity/VideoPlane.h"
#include "net/GameDataService.h"
#include "shell/AppBoot.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/RemoteLogger.h"
#include <QDateTime>
#include <QElapsedTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <sqlite3.h>

using App = Mavrin_Activity_MobileApp;

namespace {
const QStringList kAllScreens = {
    QStringLiteral("LOGIN"),         QStringLiteral("SIGNUP"),
    QStringLiteral("FORGOTPASSWORD"), QStringLiteral("EDITSIGNUP"),
    QStringLiteral("DASHBOARD"),     QStringLiteral("POSTTEST"),
    QStringLiteral("POST_RESULT"),   QStringLiteral("EVALUATION"),
    QStringLiteral("ACTIVITY"),      QStringLiteral("PersonalizedEducation"),
    QStringLiteral("PersonalizedEducationResult"), QStringLiteral("CERTIFICATE")};

// The decision seconds of each case video, as the app's case menu has them.
const QList<QList<int>> kDecisionSeconds = {{139, 199, 419}, {127, 203, 290}, {108, 152}};
const QStringList kStoreFlags = {QStringLiteral("firstVideoWatched"), QStringLiteral("secondVideoWatched"),
                                 QStringLiteral("ThirdVideoWatched")};

QString env(const char *name, const QString &fallback = {})
{
    return qEnvironmentVariableIsSet(name) ? qEnvironmentVariable(name) : fallback;
}

QJsonArray readJsonArray(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(f.readAll()).array();
}

QString plainText(QString s)
{
    s.replace(QRegularExpression(QStringLiteral("<[^>]*>")), QStringLiteral(" "));
    s.replace(QStringLiteral("&nbsp;"), QStringLiteral(" ")).replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return s.simplified();
}

QString idText(const QJsonValue &v)
{
    return v.isDouble() ? QString::number(qint64(v.toDouble())) : v.toString();
}

QQuickItem *firstShown(const QList<QQuickItem *> &items)
{
    for (QQuickItem *i : items)
        if (Participant::isShown(i))
            return i;
    return items.isEmpty() ? nullptr : items.first();
}

bool checkedState(const QQuickItem *control)
{
    return control && control->property("checked").toBool();
}

// Quoted-printable as the server writes its e-mails: soft line breaks and =XX bytes.
QString decodeQuotedPrintable(const QByteArray &in)
{
    QByteArray out;
    for (qsizetype i = 0; i < in.size(); ++i) {
        if (in[i] != '=') {
            out += in[i];
            continue;
        }
        if (in.mid(i + 1, 2) == "\r\n") {
            i += 2;
        } else if (i + 1 < in.size() && in[i + 1] == '\n') {
            i += 1;
        } else if (i + 2 < in.size()) {
            bool ok = false;
            const int byte = in.mid(i + 1, 2).toInt(&ok, 16);
            if (ok) {
                out += char(byte);
                i += 2;
            } else {
                out += '=';
            }
        }
    }
    return QString::fromUtf8(out);
}

QSet<QString> mailFiles(const QString &outbox)
{
    QSet<QString> out;
    QDirIterator it(outbox, {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        out.insert(it.next());
    return out;
}
}

class CourseWalk : public QObject {
    Q_OBJECT
public:
    explicit CourseWalk(const AppSettings &settings) : m_settings(settings) {}

private slots:
    void initTestCase();
    void step1_signUpAndConfidence();
    void step2_threeCases();
    void step3_summaryAndPlans();
    void step4_postAssessment();
    void step5_evaluation();
    void step6_profileAndCertificate();
    void step7_forgotPassword();
    void step8_serverRecords();
    void cleanupTestCase();

private:
    // Runs one step of the walk; a skipped or failed step stops the walk.
    template <class F> bool run(const char *step, F &&body);
    void needScreen(const QString &name);
    void requireOpenWalk();

    // Pieces of the walk.
    void signUp();
    void dashboardShows(const QString &expect);
    void closeInfoPopup();
    QJsonArray topicQuestions(const QString &topic);
    void answerQuestionSet(const QString &topic, int timeoutMs);
    QList<QString> chooseFor(const QString &topic, int index, const QJsonObject &q);
    void playCase(int n);
    void showPlayerControls();
    bool seekOnce(int n, double seconds, bool byDrag);
    double playhead(int n) const;
    bool playing(int n, int timeoutMs);
    void seek(int n, double seconds, bool byDrag);
    void openStep(const QString &button, const QString &screen);
    void postAttempt(bool toPass);
    void evaluationForm();
    void completeProfile();
    void certificate();
    void logInAtTheApp(const QString &password, const QString &shot);
    QString temporaryPasswordMail(const QSet<QString> &seen, int timeoutMs);

    // Record checks.
    void checkAccount();
    void checkActivity();
    void checkPlans();
    void checkPost();
    void checkEvaluation();
    void checkCertificate();
    QString dbValue(const QString &sql);

    void note(const QString &what) const;

    AppSettings m_settings;
    QElapsedTimer m_clock;
    QQuickView *m_view = nullptr;
    std::unique_ptr<Participant> m_p;
    std::unique_ptr<CourseApi> m_api;
    bool m_android = false;
    QString m_stoppedAt;             // the step the walk stopped in, and why
    QStringList m_done;              // steps walked to their end
    QStringList m_screensSeen;

    // The participant.
    QString m_first = QStringLiteral("Zoë");
    QString m_last;
    QString m_email;
    QString m_password = QStringLiteral("Walk-e2e-42");
    QString m_practicing = QStringLiteral("Primary care practice");
    QString m_degree = QStringLiteral("MD");

    // What the walk did, for the record checks.
    QMap<QString, QMap<QString, QStringList>> m_answers;  // topic -> question id -> option ids
    QList<int> m_lengths;                                  // video lengths from the server
    QMap<QString, QString> m_planDecisions;                // plan title -> Confirmed / Skip
    QList<QUrl> m_browser;                                 // what the system browser was asked to open
    QList<QPair<int, bool>> m_postAttempts;                // correct answers given, passed
    int m_postQuestions = 0;
    QMap<QString, QString> m_postChosen;                   // question -> option chosen in the passed attempt
    QMap<QString, QStringList> m_evalChoices;              // question as shown (with its hint) -> options chosen
    QString m_evalOther = QStringLiteral("A sponsor's name on one slide");
    QString m_certificateNumber;
    QString m_certificateText;

    // The course content, for the answers a participant who knows them would give.
    QJsonArray m_postKey;
    QJsonArray m_decisionKey;
};

// ---- harness -----------------------------------------------------------------------------

template <class F> bool CourseWalk::run(const char *step, F &&body)
{
    try {
        body();
        m_done << QString::fromLatin1(step);
        note(QStringLiteral("%1 done").arg(QString::fromLatin1(step)));
        return true;
    } catch (const WalkSkip &s) {
        if (m_stoppedAt.isEmpty())
            m_stoppedAt = QStringLiteral("%1: %2").arg(QString::fromLatin1(step), s.why);
        QTest::qSkip(qPrintable(s.why), __FILE__, __LINE__);
    } catch (const WalkFailure &f) {
        if (m_stoppedAt.isEmpty())
            m_stoppedAt = QStringLiteral("%1: failed").arg(QString::fromLatin1(step));
        QTest::qFail(qPrintable(f.why), __FILE__, __LINE__);
    }
    return false;
}

void CourseWalk::needScreen(const QString &name)
{
    if (!App::hasScreen(name))
        throw WalkSkip{QStringLiteral("the screen %1 is not in this build yet; the walk stops here").arg(name)};
}

void CourseWalk::requireOpenWalk()
{
    if (!m_stoppedAt.isEmpty())
        throw WalkSkip{QStringLiteral("the walk stopped in %1").arg(m_stoppedAt)};
}

void CourseWalk::note(const QString &what) const
{
    const qint64 s = m_clock.elapsed() / 1000;
    qInfo("e2e: [%02lld:%02lld] %s", s / 60, s % 60, qPrintable(what));
}

void CourseWalk::initTestCase()
{
    m_clock.start();
    m_android = m_settings.profile == QLatin1String("android");
    m_last = QStringLiteral("Okafor-Lindqvist");
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    m_email = QStringLiteral("zoe.walker.%1.%2@example.org").arg(m_settings.profile, stamp);
    const QString content = env("E2E_CONTENT");
    if (!content.isEmpty()) {
        m_postKey = readJsonArray(QDir(content).filePath(QStringLiteral("post-assessment.json")));
        m_decisionKey = readJsonArray(QDir(content).filePath(QStringLiteral("decision-points.json")));
    }
    qInfo("e2e: profile %s, server %s, participant %s", qPrintable(m_settings.profile),
          qPrintable(m_settings.apiBaseUrl), qPrintable(m_email));

    // Log entries go to a channel of this run, not to a viewer someone else has open.
    LogChannel::setChannelName(QStringLiteral("solvane-e2e-") + QString::number(QCoreApplication::applicationPid()));
    AppBoot::configure(m_settings);
    // A tablet on which the three cases were watched to the end before: the player
    // lets a participant seek on it, so the walk need not sit through every minute.
    if (env("E2E_DEVICE", QStringLiteral("used")) == QLatin1String("used"))
        for (const QString &k : kStoreFlags)
            DeviceStore::set(k, true);
    SystemServices::instance()->setBrowserHandler([this](const QUrl &u) { m_browser << u; });
    m_view = AppBoot::createWindow();
    m_p = std::make_unique<Participant>(m_view);
    m_p->setScreenshotDir(env("E2E_SCREENSHOTS", QDir::current().filePath(QStringLiteral("e2e-screenshots/")) +
                                                     m_settings.profile));
    m_api = std::make_unique<CourseApi>(m_settings.apiBaseUrl, m_settings.caCertificates, m_settings.clientId);
    connect(App::getInstance(), &App::screenChanged, this, [this](const QString &s) {
        if (App::hasScreen(s) && !m_screensSeen.contains(s))
            m_screensSeen << s;
    });
    App::getInstance()->startUp();
    m_view->show();
    m_view->requestActivate();
    QVERIFY(QTest::qWaitForWindowExposed(m_view, 10000));
    QVERIFY2(QTest::qWaitForWindowActive(m_view, 10000), "the window does not get the keyboard");
    run("start", [&] {
        needScreen(QStringLiteral("LOGIN"));
        m_p->waitForScreen(QStringLiteral("LOGIN"));
        m_p->need(QStringLiteral("loginBtn"), m_p->layer());
        m_p->expect([&] { return !App::getInstance()->loadingVisible(); }, 10000, QStringLiteral("the loading indicator to go"));
        m_p->look(QStringLiteral("login"));
    });
}

void CourseWalk::cleanupTestCase()
{
    qInfo("e2e: screens reached: %s", qPrintable(m_screensSeen.join(QStringLiteral(", "))));
    qInfo("e2e: steps walked: %s%s", qPrintable(m_done.join(QStringLiteral(", "))),
          m_stoppedAt.isEmpty() ? "" : qPrintable(QStringLiteral("; stopped in ") + m_stoppedAt));
    App::destroyInstance();
    delete m_view;
    m_view = nullptr;
}

// ---- step 1: sign-up and the Confidence questions -------------------------------------------

void CourseWalk::step1_signUpAndConfidence()
{
    run("sign-up", [&] {
        requireOpenWalk();
        signUp();
        dashboardShows(QStringLiteral("new"));
        needScreen(QStringLiteral("ACTIVITY"));
        openStep(QStringLiteral("btn2"), QStringLiteral("ACTIVITY"));
        m_p->needSymbol(QStringLiteral("mainMenuMc"), 20000);
        m_p->look(QStringLiteral("case-menu-waiting"));
        // The Confidence questions come 5 s after the activity's details.
        answerQuestionSet(QStringLiteral("Confidence"), 30000);
        m_p->look(QStringLiteral("case-menu-ready"));
    });
}

void CourseWalk::signUp()
{
    Participant &p = *m_p;
    QQuickItem *layer = p.layer();
    needScreen(QStringLiteral("SIGNUP"));
    p.tap(QStringLiteral("btnRegister"), layer);
    p.waitForScreen(QStringLiteral("SIGNUP"));
    QQuickItem *combo = p.need(QStringLiteral("cmbPracticingType"), layer);
    p.expect([&] { return combo->property("count").toInt() > 1; }, 20000, QStringLiteral("the practising types"));
    p.look(QStringLiteral("signup"));

    p.typeInto(QStringLiteral("txtUserFirstName"), m_first, layer);
    p.typeInto(QStringLiteral("txtUserLastName"), m_last, layer);
    p.typeInto(QStringLiteral("txtEmailAddress"), m_email, layer);
    p.typeInto(QStringLiteral("txtPassword"), m_password, layer);
    p.typeInto(QStringLiteral("txtConfirmPassword"), m_password, layer);
    p.choose(QStringLiteral("cmbPracticingType"), m_practicing, layer);
    p.choose(QStringLiteral("cmbDegree"), m_degree, layer);

    // Without the CME/CE box the form says what is missing.
    p.tap(QStringLiteral("btnSubmit"), layer);
    const QString cme = QStringLiteral("Please read the CME/CE information pertaining to this activity.");
    p.expect([&] { return p.text(QStringLiteral("lbErrorText"), layer) == cme; }, 5000,
             QStringLiteral("the CME/CE message (the label shows \"%1\")").arg(p.text(QStringLiteral("lbErrorText"), layer)));
    QQuickItem *chk = p.need(QStringLiteral("chkCondition"), layer);
    p.tap(chk, QStringLiteral("chkCondition"));
    p.expect([&] { return chk->property("currentFrame").toInt() == 2; }, 3000, QStringLiteral("the CME/CE box ticked"));
    p.look(QStringLiteral("signup-filled"));

    p.tap(QStringLiteral("btnSubmit"), layer);
    // After the account is made and the participant logged in, the information popup
    // opens at its dashboard page and the dashboard follows.
    if (!App::hasScreen(QStringLiteral("DASHBOARD"))) {
        p.expect([&] { return p.shows(QStringLiteral("popupMc"), p.stage()); }, 30000,
                 QStringLiteral("the login after sign-up"));
        p.look(QStringLiteral("signed-up"));
        m_done << QStringLiteral("account");
        QString error;
        if (!m_api->logIn(m_email, m_password, &error))
            p.fail(QStringLiteral("the new account does not log in: ") + error);
        needScreen(QStringLiteral("DASHBOARD"));
    }
    p.waitForScreen(QStringLiteral("DASHBOARD"), 30000);
    m_done << QStringLiteral("account");
    // The run's own session, to ask the server what the screens should show.
    QString error;
    if (!m_api->logIn(m_email, m_password, &error))
        p.fail(QStringLiteral("the new account does not log in: ") + error);
}

void CourseWalk::closeInfoPopup()
{
    Participant &p = *m_p;
    QQuickItem *popup = p.find(QStringLiteral("popupMc"), p.stage());
    if (!Participant::isShown(popup) || popup->parentItem() == p.layer())
        return;
    p.look(QStringLiteral("information-popup"));
    p.tap(p.need(QStringLiteral("btnClose"), popup), QStringLiteral("the information popup's close button"));
    p.expect([&] { return !Participant::isShown(popup); }, 5000, QStringLiteral("the information popup closes"));
}

// The dashboard as the server's statuses open it: the stage named is the one step open
// (new: the activity), those before it are completed; "done" has them all completed.
void CourseWalk::dashboardShows(const QString &stage)
{
    Participant &p = *m_p;
    p.waitForScreen(QStringLiteral("DASHBOARD"));
    QQuickItem *layer = p.layer();
    const QStringList buttons = {QStringLiteral("btn2"), QStringLiteral("btn2a"), QStringLiteral("btn3"),
                                 QStringLiteral("btn4"), QStringLiteral("btn5")};
    const QStringList order = {QStringLiteral("new"), QStringLiteral("plans"), QStringLiteral("post"),
                               QStringLiteral("evaluation"), QStringLiteral("certificate"), QStringLiteral("done")};
    const int open = int(order.indexOf(stage));  // buttons before it are Completed, it is Active, later ones Locked
    auto stateOf = [&](QQuickItem *b) {
        QQuickItem *white = p.find(QStringLiteral("btnWhiteBgMc"), b);
        if (white && !white->isVisible())
            return QStringLiteral("Completed");
        return b->property("currentLabel").toString() == QLatin1String("disabled") ? QStringLiteral("Locked")
                                                                                  : QStringLiteral("Active");
    };
    auto wanted = [&](int i) {
        return i < open ? QStringLiteral("Completed") : i == open ? QStringLiteral("Active") : QStringLiteral("Locked");
    };
    auto matches = [&] {
        for (int i = 0; i < buttons.size(); ++i) {
            QQuickItem *b = p.find(buttons[i], layer);
            if (!Participant::isShown(b) || stateOf(b) != wanted(i))
                return false;
        }
        return true;
    };
    if (!p.waitUntil(matches, 20000)) {
        QStringList got;
        for (int i = 0; i < buttons.size(); ++i) {
            QQuickItem *b = p.find(buttons[i], layer);
            got << QStringLiteral("%1 %2 (wanted %3)").arg(buttons[i], b ? stateOf(b) : QStringLiteral("missing"), wanted(i));
        }
        p.fail(QStringLiteral("the dashboard's steps: ") + got.join(QStringLiteral(", ")));
    }
    const QString caption = p.text(QStringLiteral("btn2"), layer);
    const QString want = open == 0 ? QStringLiteral("Start Solvane Activity") : QStringLiteral("Review Solvane Activity");
    if (caption != want)
        p.fail(QStringLiteral("the activity button reads \"%1\", not \"%2\"").arg(caption, want));
    const QString welcome = p.text(QStringLiteral("lblWelcomeUser"), p.stage());
    const QString wantWelcome = QStringLiteral("Welcome ") + m_first + QLatin1Char(' ') + m_last;
    if (plainText(welcome) != wantWelcome)
        p.fail(QStringLiteral("the header greets \"%1\", not \"%2\"").arg(welcome, wantWelcome));
    p.look(QStringLiteral("dashboard-") + stage);
    closeInfoPopup();
}

void CourseWalk::openStep(const QString &button, const QString &screen)
{
    needScreen(screen);
    m_p->tap(button, m_p->layer());
    m_p->waitForScreen(screen);
}

// ---- question slides ---------------------------------------------------------------------

QJsonArray CourseWalk::topicQuestions(const QString &topic)
{
    const CourseApi::Reply r = m_api->post(QStringLiteral("api/activities/GetQuestionsByTopic"),
                                           {{QStringLiteral("UserId"), m_api->participantId()},
                                            {QStringLiteral("TopicName"), topic}});
    if (!r.ok())
        m_p->fail(QStringLiteral("the server gives no questions for %1: HTTP %2 %3").arg(topic).arg(r.status).arg(r.raw.left(200)));
    return r.body.value(QStringLiteral("QueList")).toArray();
}

// Which options the participant picks: mostly the right ones, with a wrong answer now
// and then so the summary has something to say; every multiple-choice question goes
// through "Select All" first.
QList<QString> CourseWalk::chooseFor(const QString &topic, int index, const QJsonObject &q)
{
    const QJsonArray options = q.value(QStringLiteral("QueOptions")).toArray();
    QStringList ids;
    for (const QJsonValue &o : options)
        ids << idText(o.toObject().value(QStringLiteral("Id")));
    if (topic == QLatin1String("Confidence"))
        return {ids.value(std::min<int>(index + 1, int(ids.size()) - 1))};
    QStringList right;
    for (const QJsonValue &t : m_decisionKey)
        for (const QJsonValue &kq : t.toObject().value(QStringLiteral("questions")).toArray())
            if (idText(kq.toObject().value(QStringLiteral("id"))) == idText(q.value(QStringLiteral("Id"))))
                for (const QJsonValue &ko : kq.toObject().value(QStringLiteral("options")).toArray())
                    if (ko.toObject().value(QStringLiteral("correct")).toBool())
                        right << idText(ko.toObject().value(QStringLiteral("id")));
    const bool wrongOnPurpose = topic == QLatin1String("V2_C2") || topic == QLatin1String("V3_C1");
    if (right.isEmpty() || (wrongOnPurpose && q.value(QStringLiteral("AnswerType")).toString() != QLatin1String("Multiple Choice"))) {
        for (const QString &id : ids)
            if (!right.contains(id))
                return {id};
    }
    return right.isEmpty() ? QList<QString>{ids.first()} : right;
}

void CourseWalk::answerQuestionSet(const QString &topic, int timeoutMs)
{
    Participant &p = *m_p;
    const QJsonArray questions = topicQuestions(topic);
    if (questions.isEmpty())
        p.fail(QStringLiteral("the topic %1 has no questions").arg(topic));
    for (int i = 0; i < questions.size(); ++i) {
        const QJsonObject q = questions[i].toObject();
        const QJsonArray options = q.value(QStringLiteral("QueOptions")).toArray();
        const QString firstId = idText(options.first().toObject().value(QStringLiteral("Id")));
        const bool multiple = q.value(QStringLiteral("AnswerType")).toString() == QLatin1String("Multiple Choice");
        QQuickItem *slide = nullptr;
        p.expect(
            [&] {
                for (QQuickItem *s : p.instances(QStringLiteral("QuestionSlide")))
                    if (s->objectName() != QLatin1String("QuestionSlideR") && Participant::isShown(s) &&
                        p.find(firstId, s)) {
                        slide = s;
                        return true;
                    }
                return false;
            },
            i == 0 ? timeoutMs : 10000, QStringLiteral("question %1 of %2").arg(i + 1).arg(topic));
        p.waitUntil([&] { return slide->opacity() >= 0.99; }, 3000);
        const QString heading = plainText(p.text(QStringLiteral("headingTxt"), slide));
        if (heading != QLatin1String("Clinical decision point"))
            p.fail(QStringLiteral("the question slide is headed \"%1\"").arg(heading));
        const QString shown = plainText(p.text(QStringLiteral("questionTxt"), slide));
        if (shown != plainText(q.value(QStringLiteral("QuestionText")).toString()))
            p.fail(QStringLiteral("question %1 of %2 shows \"%3\"").arg(i + 1).arg(topic).arg(shown));

        QList<QString> chosen = chooseFor(topic, i, q);
        if (multiple) {
            // Select All, then clear the options that are not wanted.
            QQuickItem *all = p.need(QStringLiteral("all"), slide);
            p.tap(all, QStringLiteral("Select All"));
            for (const QJsonValue &o : options) {
                QQuickItem *c = p.find(idText(o.toObject().value(QStringLiteral("Id"))), slide);
                if (!checkedState(c))
                    p.fail(QStringLiteral("\"Select All\" leaves option %1 of %2 unchecked").arg(c ? c->objectName() : QString(), topic));
            }
            for (const QJsonValue &o : options) {
                const QString id = idText(o.toObject().value(QStringLiteral("Id")));
                if (!chosen.contains(id))
                    p.tap(p.need(id, slide), QStringLiteral("option ") + id);
            }
            if (chosen.size() < options.size() && checkedState(all))
                p.fail(QStringLiteral("\"Select All\" stays checked with options cleared"));
        } else {
            p.tap(p.need(chosen.first(), slide), QStringLiteral("option ") + chosen.first());
        }
        for (const QJsonValue &o : options) {
            const QString id = idText(o.toObject().value(QStringLiteral("Id")));
            if (checkedState(p.find(id, slide)) != chosen.contains(id))
                p.fail(QStringLiteral("option %1 of %2 is %3").arg(id, topic, chosen.contains(id) ? "not chosen" : "chosen"));
        }
        p.look(QStringLiteral("%1-q%2").arg(topic).arg(i + 1));
        bool rationale = false;
        for (const QJsonValue &o : options)
            if (chosen.contains(idText(o.toObject().value(QStringLiteral("Id")))) &&
                !o.toObject().value(QStringLiteral("Rationale")).isNull())
                rationale = true;

        QPointer<QQuickItem> asked = slide;
        p.tap(p.need(QStringLiteral("submitBtn"), slide), QStringLiteral("Submit"));
        p.expect([&] { return asked.isNull() || !Participant::isShown(asked); }, 15000,
                 QStringLiteral("question %1 of %2 to go after Submit").arg(i + 1).arg(topic));
        m_answers[topic][idText(q.value(QStringLiteral("Id")))] = chosen;

        // The rationale panel of the options chosen, where they have one.
        QQuickItem *panel = nullptr;
        const bool came = p.waitUntil(
            [&] {
                for (QQuickItem *s : p.instances(QStringLiteral("QuestionSlide")))
                    if (s->objectName() == QLatin1String("QuestionSlideR") && Participant::isShown(s)) {
                        panel = s;
                        return true;
                    }
                return false;
            },
            rationale ? 10000 : 1200);
        if (rationale && !came)
            p.fail(QStringLiteral("no rationale after question %1 of %2").arg(i + 1).arg(topic));
        if (came) {
            p.waitUntil([&] { return panel->opacity() >= 0.99; }, 3000);
            const QString h = plainText(p.text(QStringLiteral("headingTxt"), panel));
            if (h != QLatin1String("Rationale"))
                p.fail(QStringLiteral("the rationale panel is headed \"%1\"").arg(h));
            p.look(QStringLiteral("%1-q%2-rationale").arg(topic).arg(i + 1));
            QPointer<QQuickItem> shownPanel = panel;
            QQuickItem *close = p.need(QStringLiteral("submitBtn"), panel);
            if (plainText(Participant::textOf(close)) != QLatin1String("Close"))
                p.fail(QStringLiteral("the rationale panel's button reads \"%1\"").arg(Participant::textOf(close)));
            // The button takes taps once the panel has faded in; tap again if the first was early.
            for (int k = 0; k < 3 && shownPanel && Participant::isShown(shownPanel); ++k) {
                p.tap(close, QStringLiteral("Close"));
                p.waitUntil([&] { return shownPanel.isNull() || !Participant::isShown(shownPanel); }, 3000);
            }
            if (shownPanel && Participant::isShown(shownPanel))
                p.fail(QStringLiteral("\"Close\" does not close the rationale of %1").arg(topic));
        }
    }
}

// ---- step 2: the three cases -----------------------------------------------------------

void CourseWalk::step2_threeCases()
{
    run("cases", [&] {
        requireOpenWalk();
        const CourseApi::Reply d = m_api->post(QStringLiteral("api/Activities/GetActivityDetails?UserId=") +
                                                   QString::number(m_api->participantId()),
                                               {{QStringLiteral("UserId"), m_api->participantId()}});
        if (!d.ok())
            m_p->fail(QStringLiteral("GetActivityDetails: HTTP %1 %2").arg(d.status).arg(d.raw.left(200)));
        m_lengths = {d.body.value(QStringLiteral("Video1_Length")).toInt(), d.body.value(QStringLiteral("Video2_Length")).toInt(),
                     d.body.value(QStringLiteral("Video3_Length")).toInt()};
        for (int n = 1; n <= 3; ++n)
            playCase(n);
        needScreen(QStringLiteral("PersonalizedEducation"));
        m_p->waitForScreen(QStringLiteral("PersonalizedEducation"), 30000);
    });
}

// A tap on the video shows the controls for their full time, even where they were about
// to hide.
void CourseWalk::showPlayerControls()
{
    Participant &p = *m_p;
    QQuickItem *mask = firstShown(p.instances(QStringLiteral("videoMask")));
    if (!mask)
        p.fail(QStringLiteral("the player has no tap area over the video"));
    p.tapAtItem(mask, QPointF(mask->width() / 2, mask->height() / 3));
    p.expect([&] { return Participant::isShown(firstShown(p.instances(QStringLiteral("PlaybarMc")))); }, 3000,
             QStringLiteral("the player's controls after a tap on the video"));
}

// Where the seek bar's marker says the video is, in seconds of case n (-1: no marker).
double CourseWalk::playhead(int n) const
{
    QQuickItem *bar = firstShown(m_p->instances(QStringLiteral("PlaybarMc")));
    QQuickItem *marker = firstShown(m_p->instances(QStringLiteral("ProgressBullet")));
    if (!bar || !marker)
        return -1;
    const QRectF b = bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height()));
    const QRectF m = marker->mapRectToScene(QRectF(0, 0, marker->width(), marker->height()));
    const double f = (m.x() - b.x() - m.width() / 2) / (b.width() - 10);
    return std::max(0.0, f) * m_lengths.value(n - 1);
}

// The video runs: its marker has moved a few seconds along the bar (by then the
// player's own start-up jump, half a second after the start, is behind it too).
bool CourseWalk::playing(int n, int timeoutMs)
{
    // The marker first stands where the bar starts; only the frame ticks move it.
    QQuickItem *marker = nullptr;
    if (!m_p->waitUntil([&] { return (marker = firstShown(m_p->instances(QStringLiteral("ProgressBullet")))); }, timeoutMs))
        return false;
    const qreal x0 = marker->x();
    return m_p->waitUntil([&] { return marker->x() != x0 && playhead(n) >= 3.0; }, timeoutMs);
}

void CourseWalk::seek(int n, double seconds, bool byDrag)
{
    // The controls can still hide between the look at them and the finger on the bar on a
    // busy device: a participant whose tap went nowhere taps again.
    for (int attempt = 1;; ++attempt) {
        if (seekOnce(n, seconds, byDrag))
            return;
        if (attempt == 3)
            m_p->fail(QStringLiteral("seeking case %1 to %2 s leaves it at %3 s").arg(n).arg(seconds).arg(playhead(n)));
        note(QStringLiteral("case %1: the seek to %2 s went nowhere (at %3 s); again").arg(n).arg(seconds).arg(playhead(n)));
    }
}

bool CourseWalk::seekOnce(int n, double seconds, bool byDrag)
{
    Participant &p = *m_p;
    showPlayerControls();
    QQuickItem *bar = firstShown(p.instances(QStringLiteral("PlaybarMc")));
    QQuickItem *marker = firstShown(p.instances(QStringLiteral("ProgressBullet")));
    if (!Participant::isShown(bar) || !Participant::isShown(marker))
        p.fail(QStringLiteral("case %1 shows no seek bar with its marker").arg(n));
    const double f = seconds / m_lengths.value(n - 1);
    const qreal s = bar->scale();
    const qreal m = marker->width() * marker->scale();
    // A tap puts the marker's middle under the finger.
    const QPointF tapLocal((f * (bar->width() * s - 10) + m) / s, bar->height() / 2);
    const QPointF tapAt = bar->mapToScene(tapLocal);
    const QPointF markerAt = marker->mapToScene(QPointF(marker->width() / 2, marker->height() / 2));
    // Next to the marker a finger takes hold of the marker rather than the bar.
    if (byDrag || std::abs(tapAt.x() - markerAt.x()) < 30) {
        // Held, moved along the bar and let go where the wanted time is.
        const qreal W = bar->width() * s;
        const qreal dropX = bar->x() + m / 2 + f * (W - 10);
        p.dragBy(markerAt, QPointF(dropX - marker->x(), 0), 10);
    } else {
        p.tapAtItem(bar, tapLocal);
    }
    return p.waitUntil(
        [&] {
            const double t = playhead(n);
            return t >= seconds - 6 && t <= seconds + 8;
        },
        15000);
}

void CourseWalk::playCase(int n)
{
    Participant &p = *m_p;
    QQuickItem *layer = p.layer();
    const QString button = QStringLiteral("btn%1").arg(n);
    QQuickItem *menu = p.needSymbol(QStringLiteral("mainMenuMc"), 20000);
    QQuickItem *b = p.need(button, menu);
    p.expect([&] { return b->property("currentLabel").toString() == QLatin1String("_up"); }, 20000,
             QStringLiteral("case %1 to open in the menu").arg(n));
    // The waiting room fades in; once in, it is fully there.
    auto shown = [](QQuickItem *i) {
        qreal o = 1;
        for (; i; i = i->parentItem())
            o *= i->opacity();
        return o;
    };
    if (!p.waitUntil([&] { return shown(menu) >= 0.99; }, 5000))
        p.fail(QStringLiteral("the waiting room stays dimmed before case %1 (opacity %2, frame %3)")
                   .arg(n)
                   .arg(shown(menu), 0, 'f', 2)
                   .arg(menu->property("currentFrame").toInt()));
    p.look(QStringLiteral("case-menu-%1").arg(n));
    p.tap(b, QStringLiteral("case %1").arg(n));
    // The patient walks out, then the case video starts.
    p.expect([&] { return Participant::isShown(firstShown(p.instances(QStringLiteral("PlayPauseButton")))); }, 30000,
             QStringLiteral("the player of case %1").arg(n));
    if (!playing(n, 30000))
        p.fail(QStringLiteral("the video of case %1 does not play (%2 frames reached the video plane)")
                   .arg(n)
                   .arg(VideoPlane::framesShown()));
    p.look(QStringLiteral("case-%1-playing").arg(n));
    note(QStringLiteral("case %1 plays").arg(n));
    const bool canSeek = DeviceStore::get(kStoreFlags[n - 1], false).toBool();
    const int length = m_lengths.value(n - 1);
    double at = playhead(n);
    const QList<int> points = kDecisionSeconds[n - 1];
    for (int k = 0; k < points.size(); ++k) {
        const int s = points[k];
        if (canSeek && at < s - 10) {
            seek(n, s - 6, n == 2 && k == 0);
            note(QStringLiteral("case %1 sought to %2 s for its decision point at %3 s").arg(n).arg(playhead(n), 0, 'f', 0).arg(s));
        }
        const int wait = int((s - std::max(0.0, playhead(n))) * 1000) + 40000;
        answerQuestionSet(QStringLiteral("V%1_C%2").arg(n).arg(k + 1), wait);
        note(QStringLiteral("case %1: decision point %2 answered").arg(n).arg(k + 1));
        at = s + 2;
    }
    if (canSeek && at < length - 10) {
        seek(n, length - 5, false);
        note(QStringLiteral("case %1 sought to %2 s of %3 s").arg(n).arg(playhead(n), 0, 'f', 0).arg(length));
    }
    m_p->look(QStringLiteral("case-%1-ending").arg(n));
    const int wait = int((length - std::max(0.0, playhead(n))) * 1000) + 40000;
    if (n < 3) {
        p.expect([&] { return Participant::isShown(firstShown(p.instances(QStringLiteral("mainMenuMc")))); }, wait,
                 QStringLiteral("the case menu after case %1").arg(n));
    } else {
        p.expect([&] { return p.screen() != QLatin1String("ACTIVITY") || Participant::isShown(firstShown(p.instances(QStringLiteral("mainMenuMc")))); },
                 wait, QStringLiteral("the end of case 3"));
    }
    if (!DeviceStore::get(kStoreFlags[n - 1], false).toBool())
        p.fail(QStringLiteral("case %1 ended without its device-store flag").arg(n));
}

// ---- step 3: the summary and the intervention plans -------------------------------------------

void CourseWalk::step3_summaryAndPlans()
{
    run("summary and plans", [&] {
        requireOpenWalk();
        Participant &p = *m_p;
        QQuickItem *layer = p.layer();
        QQuickItem *mine = p.need(QStringLiteral("option1Data"), layer, 20000);
        const CourseApi::Reply s = m_api->post(QStringLiteral("api/Activities/SubModuleLevelSummary?UserId=") +
                                                   QString::number(m_api->participantId()),
                                               {{QStringLiteral("UserId"), m_api->participantId()}});
        const QJsonObject sum = s.body.value(QStringLiteral("Summary")).toObject();
        const QString own = QString::number(sum.value(QStringLiteral("ParticipantPreScore")).toDouble()) + QLatin1Char('%');
        // Alone on the server, the participant is told there are no peers yet.
        const QJsonValue peersCount = sum.value(QStringLiteral("PeersCount"));
        const QString peers = peersCount.isDouble() && peersCount.toInt() <= 1
                                  ? QStringLiteral("No peers yet")
                                  : QString::number(sum.value(QStringLiteral("PeersScore")).toDouble()) + QLatin1Char('%');
        if (plainText(Participant::textOf(mine)) != own)
            p.fail(QStringLiteral("the summary shows the participant's score as \"%1\", the server has %2").arg(Participant::textOf(mine), own));
        if (plainText(p.text(QStringLiteral("peersPercentage"), layer)) != peers)
            p.fail(QStringLiteral("the summary shows the peers' score as \"%1\", the server has %2")
                       .arg(p.text(QStringLiteral("peersPercentage"), layer), peers));
        // Each topic's line, and the sub-module id kept on the device.
        const QJsonArray topics = sum.value(QStringLiteral("Topics")).toArray();
        for (int i = 0; i < 3 && i < topics.size(); ++i) {
            const QJsonObject t = topics[i].toObject();
            const QString want = QStringLiteral("Your score: ") + QString::number(t.value(QStringLiteral("Score")).toDouble()) +
                                 QStringLiteral("% - ") + t.value(QStringLiteral("TopicStatus")).toString();
            const QString shown = plainText(p.text(QStringLiteral("txt%1").arg(i + 1), layer));
            if (shown != want)
                p.fail(QStringLiteral("topic %1 of the summary reads \"%2\", the server has \"%3\"").arg(i + 1).arg(shown, want));
        }
        const QJsonValue sub = sum.value(QStringLiteral("ParticipantSubModuleId"));
        if (DeviceStore::get(QStringLiteral("ParticipantSubModuleId")).toLongLong() != sub.toVariant().toLongLong())
            p.fail(QStringLiteral("the device keeps the sub-module %1, the server sent %2")
                       .arg(DeviceStore::get(QStringLiteral("ParticipantSubModuleId")).toString(), sub.toVariant().toString()));
        p.look(QStringLiteral("summary"));
        if (QQuickItem *finish = p.find(QStringLiteral("btnFinish"), layer); Participant::isShown(finish)) {
            p.tap(finish, QStringLiteral("the summary's overlay button"));
            p.expect([&] { return !p.shows(QStringLiteral("preass"), layer); }, 3000, QStringLiteral("the overlay to go"));
            p.look(QStringLiteral("summary-topics"));
        }
        needScreen(QStringLiteral("DASHBOARD"));
        p.tap(QStringLiteral("btnClose"), layer);
        dashboardShows(QStringLiteral("plans"));
        openStep(QStringLiteral("btn2a"), QStringLiteral("PersonalizedEducationResult"));

        QList<QQuickItem *> rows;
        p.expect(
            [&] {
                rows.clear();
                for (QQuickItem *r : p.instances(QStringLiteral("guidelineContentInternalMc")))
                    if (Participant::isShown(r))
                        rows << r;
                return !rows.isEmpty();
            },
            20000, QStringLiteral("the intervention plans"));
        // The topic blocks: titles and scores as the server sends them.
        const CourseApi::Reply pl = m_api->post(
            QStringLiteral("api/ParticipantActivities/GetActivities?moduleId=1&stage=Intervention&UserId=") +
                QString::number(m_api->participantId()),
            {{QStringLiteral("stage"), QStringLiteral("Intervention")}, {QStringLiteral("UserId"), m_api->participantId()}});
        const QJsonArray planTopics = pl.body.value(QStringLiteral("result")).toObject().value(QStringLiteral("Topics")).toArray();
        QList<QQuickItem *> blocks = p.instances(QStringLiteral("guidelineContentMc"));
        std::sort(blocks.begin(), blocks.end(), [](QQuickItem *a, QQuickItem *b) { return a->y() < b->y(); });
        for (int i = 0; i < 3 && i < planTopics.size(); ++i) {
            const QJsonObject t = planTopics[i].toObject();
            const QString title = plainText(p.text(QStringLiteral("titleTxt"), blocks.value(i)));
            const QString score = plainText(p.text(QStringLiteral("txt1"), blocks.value(i)));
            const QString wantScore = t.value(QStringLiteral("Score")).toVariant().toString();
            if (title != plainText(t.value(QStringLiteral("TopicTitle")).toString()) || score != wantScore)
                p.fail(QStringLiteral("plan topic %1 shows \"%2\" / \"%3\", the server has \"%4\" / \"%5\"")
                           .arg(i + 1)
                           .arg(title, score, t.value(QStringLiteral("TopicTitle")).toString(), wantScore));
        }
        int planCount = 0;
        for (const QJsonValue &t : planTopics)
            planCount += int(t.toObject().value(QStringLiteral("InterventionPlans")).toArray().size());
        if (rows.size() != planCount)
            p.fail(QStringLiteral("the plan screen lists %1 plans, the server has %2").arg(rows.size()).arg(planCount));
        p.look(QStringLiteral("plans"));
        QQuickItem *popup = nullptr;
        for (QQuickItem *c : p.findAll(QStringLiteral("popupMc"), layer))
            popup = c;
        if (!popup)
            p.fail(QStringLiteral("the plan screen has no confirmation popup"));
        for (int i = 0; i < rows.size(); ++i) {
            const QString title = plainText(p.text(QStringLiteral("title1"), rows[i]));
            p.tap(p.need(QStringLiteral("btnShow"), rows[i]), QStringLiteral("show \"%1\"").arg(title));
            p.expect([&] { return Participant::isShown(popup); }, 5000, QStringLiteral("the confirmation popup"));
            if (i == 0)
                p.look(QStringLiteral("plan-popup"));
            if (i % 2 == 0) {
                const int opened = int(m_browser.size());
                p.tap(p.need(QStringLiteral("btnAgree"), popup), QStringLiteral("agree"));
                p.expect([&] { return m_browser.size() > opened && !Participant::isShown(popup); }, 15000,
                         QStringLiteral("the download of \"%1\" in the browser").arg(title));
                m_planDecisions[title] = QStringLiteral("Confirmed");
            } else {
                p.tap(p.need(i % 4 == 1 ? QStringLiteral("btnDisagree") : QStringLiteral("btnPopupClose"), popup),
                      QStringLiteral("skip"));
                p.expect([&] { return !Participant::isShown(popup); }, 5000, QStringLiteral("the popup to close on a skip"));
                m_planDecisions[title] = QStringLiteral("Skip");
            }
        }
        // The skips are not waited for: let them reach the server before leaving.
        p.waitUntil([&] { return !App::exists() || !App::getInstance()->session()._webServiceInstance->isBusy(); }, 10000);
        p.look(QStringLiteral("plans-decided"));
        p.tap(QStringLiteral("btnClose"), layer);
        dashboardShows(QStringLiteral("post"));
    });
}

// ---- step 4: the post-assessment ------------------------------------------------------

void CourseWalk::postAttempt(bool toPass)
{
    Participant &p = *m_p;
    QQuickItem *layer = p.layer();
    p.expect([&] { return p.shows(QStringLiteral("questionMc1"), layer); }, 20000, QStringLiteral("the post-assessment"));
    // As many questions as the server sets; the form may lay them out a few at a time.
    const CourseApi::Reply set = m_api->post(QStringLiteral("api/activities/GetQuestions?AssessmentType=Post&Email=") +
                                                 CourseApi::enc(m_email),
                                             {{QStringLiteral("AssessmentType"), QStringLiteral("Post")},
                                              {QStringLiteral("Email"), m_email}});
    const int expected = int(set.body.value(QStringLiteral("QueList")).toArray().size());
    if (expected == 0)
        p.fail(QStringLiteral("the server sets no post-assessment questions: HTTP %1 %2").arg(set.status).arg(set.raw.left(200)));
    QList<QQuickItem *> items;
    p.expect(
        [&] {
            items.clear();
            for (int n = 1; n <= expected + 1; ++n)
                if (QQuickItem *q = p.find(QStringLiteral("questionMc%1").arg(n), layer))
                    items << q;
                else
                    break;
            return items.size() >= expected;
        },
        10000, QStringLiteral("all %1 questions of the post-assessment").arg(expected));
    if (items.size() != expected)
        p.fail(QStringLiteral("the post-assessment shows %1 questions, the server sets %2").arg(items.size()).arg(expected));
    m_postQuestions = int(items.size());
    if (p.findAll(QStringLiteral("questionMc1"), layer).size() != 1)
        p.fail(QStringLiteral("%1 post-assessments are on the screen at once").arg(p.findAll(QStringLiteral("questionMc1"), layer).size()));
    p.look(toPass ? QStringLiteral("post-second-attempt") : QStringLiteral("post-first-attempt"));
    int correct = 0;
    for (int n = 0; n < items.size(); ++n) {
        const QString question = plainText(p.text(QStringLiteral("txtQuestion"), items[n]));
        QString right;
        for (const QJsonValue &kq : m_postKey)
            if (plainText(kq.toObject().value(QStringLiteral("text")).toString()) == question)
                for (const QJsonValue &o : kq.toObject().value(QStringLiteral("options")).toArray())
                    if (o.toObject().value(QStringLiteral("correct")).toBool())
                        right = plainText(o.toObject().value(QStringLiteral("text")).toString());
        if (right.isEmpty())
            p.fail(QStringLiteral("no answer is known for \"%1\" (set E2E_CONTENT to the course content)").arg(question));
        // To pass: all right but the last; to fail: all wrong.
        const bool wantRight = toPass && n != items.size() - 1;
        QQuickItem *pick = nullptr;
        for (int k = 1; k <= 4; ++k) {
            QQuickItem *opt = p.find(QStringLiteral("answerOption%1").arg(k), items[n]);
            if (!Participant::isShown(opt))
                continue;
            const bool isRight = plainText(p.text(QStringLiteral("lblAnswer"), opt)) == right;
            if (isRight == wantRight) {
                pick = opt;
                break;
            }
        }
        if (!pick)
            p.fail(QStringLiteral("no option to pick for \"%1\"").arg(question));
        p.tap(pick, QStringLiteral("question %1, %2").arg(n + 1).arg(pick->objectName()));
        p.expect([&] { return pick->property("currentFrame").toInt() == 2; }, 3000,
                 QStringLiteral("the option chosen in question %1").arg(n + 1));
        correct += wantRight;
        if (toPass)
            m_postChosen[question] = plainText(p.text(QStringLiteral("lblAnswer"), pick));
    }
    p.look(toPass ? QStringLiteral("post-second-answered") : QStringLiteral("post-first-answered"));
    // What the form holds now, question by question, as a participant checking before Submit.
    for (int n = 0; n < items.size(); ++n) {
        QStringList chosen;
        for (int k = 1; k <= 4; ++k) {
            QQuickItem *opt = p.find(QStringLiteral("answerOption%1").arg(k), items[n]);
            if (opt && opt->property("currentFrame").toInt() == 2)
                chosen << plainText(p.text(QStringLiteral("lblAnswer"), opt));
        }
        if (chosen.size() != 1)
            p.fail(QStringLiteral("question %1 holds %2 chosen options before Submit: %3")
                       .arg(n + 1)
                       .arg(chosen.size())
                       .arg(chosen.join(QStringLiteral(" | "))));
        qInfo("e2e: post-assessment question %d: %s", n + 1, qPrintable(chosen.first()));
    }
    m_postAttempts << qMakePair(correct, toPass);
    QPointer<Screen> attempt = App::getInstance()->currentScreen();
    p.tap(QStringLiteral("btnSubmit"), layer);
    if (toPass) {
        p.answerDialog(QStringLiteral("Post-Assessment"), QStringLiteral("Post-Assessment is submitted successfully."));
        needScreen(QStringLiteral("POST_RESULT"));
        p.waitForScreen(QStringLiteral("POST_RESULT"));
    } else {
        p.answerDialog(QStringLiteral("Post-Assessment"),
                       QStringLiteral("Post-Assessment score is less then 75%. Please verify your answers."));
        p.expect([&] { return p.screen() == QLatin1String("POSTTEST") && App::getInstance()->currentScreen() != attempt; },
                 10000, QStringLiteral("a fresh post-assessment"));
    }
}

void CourseWalk::step4_postAssessment()
{
    run("post-assessment", [&] {
        requireOpenWalk();
        Participant &p = *m_p;
        QQuickItem *layer = p.layer();
        if (m_postKey.isEmpty())
            p.fail(QStringLiteral("the post-assessment's answers are unknown: E2E_CONTENT names no course content"));
        openStep(QStringLiteral("btn3"), QStringLiteral("POSTTEST"));
        postAttempt(false);
        postAttempt(true);

        // The review: every question with the right answer and the participant's.
        QList<QQuickItem *> review;
        p.expect(
            [&] {
                review = p.instances(QStringLiteral("questionDetailMc"));
                return review.size() == m_postQuestions;
            },
            10000, QStringLiteral("%1 questions in the review").arg(m_postQuestions));
        p.look(QStringLiteral("post-review"));
        for (int i = 0; i < review.size(); ++i) {
            const QString num = plainText(p.text(QStringLiteral("questionNum"), review[i]));
            if (num != QString::number(i + 1))
                p.fail(QStringLiteral("review item %1 is numbered \"%2\"").arg(i + 1).arg(num));
            const QString question = plainText(p.text(QStringLiteral("questionText"), review[i]));
            const QString correctShown = plainText(p.text(QStringLiteral("correctOption"), review[i]));
            for (const QJsonValue &kq : m_postKey)
                if (plainText(kq.toObject().value(QStringLiteral("text")).toString()) == question)
                    for (const QJsonValue &o : kq.toObject().value(QStringLiteral("options")).toArray())
                        if (o.toObject().value(QStringLiteral("correct")).toBool() &&
                            plainText(o.toObject().value(QStringLiteral("text")).toString()) != correctShown)
                            p.fail(QStringLiteral("the review gives \"%1\" as the answer to \"%2\"").arg(correctShown, question));
            const QString mineShown = plainText(p.text(QStringLiteral("userOption"), review[i]));
            if (m_postChosen.contains(question) && mineShown != m_postChosen.value(question))
                p.fail(QStringLiteral("the review gives \"%1\" as the participant's answer to \"%2\", who chose \"%3\"")
                           .arg(mineShown, question, m_postChosen.value(question)));
            if (question.isEmpty())
                p.fail(QStringLiteral("review item %1 has no question text").arg(i + 1));
        }
        QQuickItem *home = p.need(QStringLiteral("btnFinish"), layer);
        p.bringIntoView(home);
        p.look(QStringLiteral("post-review-end"));
        p.tap(home, QStringLiteral("Home"));
        dashboardShows(QStringLiteral("evaluation"));
        // The post-assessment, passed, only says so now.
        p.tap(QStringLiteral("btn3"), layer);
        p.answerDialog(QStringLiteral("Post-Assessment"), QStringLiteral("Post-Assessment is successfully completed"));
    });
}

// ---- step 5: the evaluation form -----------------------------------------------------------

void CourseWalk::evaluationForm()
{
    Participant &p = *m_p;
    QQuickItem *layer = p.layer();
    QQuickItem *submit = nullptr;
    p.expect(
        [&] {
            submit = firstShown(p.instances(QStringLiteral("submitBtn")));
            return Participant::isShown(submit);
        },
        20000, QStringLiteral("the evaluation form"));
    p.look(QStringLiteral("evaluation"));
    auto byY = [](QList<QQuickItem *> l) {
        std::sort(l.begin(), l.end(), [](QQuickItem *a, QQuickItem *b) {
            return a->mapToScene(QPointF()).y() < b->mapToScene(QPointF()).y();
        });
        return l;
    };
    const QList<QQuickItem *> headers = byY(p.instances(QStringLiteral("questionOptionMaster"), layer));
    if (headers.isEmpty())
        p.fail(QStringLiteral("the evaluation form has no questions"));
    auto owner = [&](QQuickItem *item) {
        const qreal y = item->mapToScene(QPointF()).y();
        int idx = -1;
        for (int i = 0; i < headers.size(); ++i)
            if (headers[i]->mapToScene(QPointF()).y() <= y)
                idx = i;
        return idx;
    };
    QMap<int, QList<QQuickItem *>> radios, checks, singles, groups;
    for (QQuickItem *r : byY(p.instances(QStringLiteral("radioOption"), layer)))
        radios[owner(r)] << r;
    for (QQuickItem *r : byY(p.instances(QStringLiteral("checkBoxOption"), layer)))
        checks[owner(r)] << r;
    for (QQuickItem *r : byY(p.instances(QStringLiteral("singleRadio"), layer)))
        singles[owner(r)] << r;
    for (QQuickItem *r : byY(p.instances(QStringLiteral("radioGroup"), layer)))
        groups[owner(r)] << r;

    for (int qi = 0; qi < headers.size(); ++qi) {
        const QString question = plainText(p.text(QStringLiteral("txt"), headers[qi]));
        if (radios.contains(qi)) {
            // One answer; where the last option takes the participant's own words, that one.
            const QList<QQuickItem *> rows = radios[qi];
            QQuickItem *row = rows.first();
            QQuickItem *other = nullptr;
            for (QQuickItem *r : rows)
                if (Participant::isShown(p.find(QStringLiteral("txtInput"), r)))
                    other = r;
            if (other)
                row = other;
            p.tap(p.need(QStringLiteral("txt"), row), QStringLiteral("evaluation option"));
            if (!checkedState(p.find(QStringLiteral("radioBox"), row)))
                p.fail(QStringLiteral("a tap on an option of \"%1\" does not choose it").arg(question));
            if (other)
                p.typeInto(p.find(QStringLiteral("txtInput"), other), m_evalOther, QStringLiteral("the free-text answer"));
            m_evalChoices[question] << plainText(p.text(QStringLiteral("txt"), row));
        } else if (checks.contains(qi)) {
            // The first two options.
            const QList<QQuickItem *> rows = checks[qi];
            for (int k = 0; k < std::min<int>(2, int(rows.size())); ++k) {
                p.tap(p.need(QStringLiteral("txt"), rows[k]), QStringLiteral("evaluation check box"));
                if (!checkedState(p.find(QStringLiteral("checkBox"), rows[k])))
                    p.fail(QStringLiteral("a tap on an option of \"%1\" does not tick it").arg(question));
                m_evalChoices[question] << plainText(p.text(QStringLiteral("txt"), rows[k]));
            }
        } else if (singles.contains(qi)) {
            // One column per row, moving along the columns.
            const QList<QQuickItem *> cells = singles[qi];
            QMap<int, QList<QQuickItem *>> byRow;
            for (QQuickItem *c : cells)
                byRow[int(c->mapToScene(QPointF()).y())] << c;
            int r = 0;
            for (auto it = byRow.begin(); it != byRow.end(); ++it, ++r) {
                QList<QQuickItem *> row = it.value();
                std::sort(row.begin(), row.end(), [](QQuickItem *a, QQuickItem *b) { return a->x() < b->x(); });
                QQuickItem *radio = p.need(QStringLiteral("radio1"), row[(r + 3) % row.size()]);
                p.tap(radio, QStringLiteral("matrix cell"));
                if (!checkedState(radio))
                    p.fail(QStringLiteral("a matrix cell of \"%1\" does not take the tap").arg(question));
            }
        } else if (groups.contains(qi)) {
            int c = 0;
            for (QQuickItem *cell : groups[qi]) {
                QQuickItem *radio = p.need(QStringLiteral("radio%1").arg(c % 5 + 1), cell);
                p.tap(radio, QStringLiteral("matrix step"));
                if (!checkedState(radio))
                    p.fail(QStringLiteral("a step of \"%1\" does not take the tap").arg(question));
                ++c;
            }
        }
    }
    p.look(QStringLiteral("evaluation-filled"));
    p.tap(submit, QStringLiteral("the evaluation's submit button"));
    p.answerDialog(QStringLiteral("Evaluation"), QStringLiteral("Evaluation submitted successfully."));
}

void CourseWalk::step5_evaluation()
{
    run("evaluation", [&] {
        requireOpenWalk();
        openStep(QStringLiteral("btn4"), QStringLiteral("EVALUATION"));
        evaluationForm();
        dashboardShows(QStringLiteral("certificate"));
    });
}

// ---- step 6: the profile detour and the certificate ------------------------------------------

void CourseWalk::completeProfile()
{
    Participant &p = *m_p;
    QQuickItem *layer = p.layer();
    QQuickItem *first = p.need(QStringLiteral("txtUserFirstName"), layer, 20000);
    QQuickItem *country = p.need(QStringLiteral("cmbCountry"), layer);
    p.expect([&] { return Participant::textOf(first) == m_first && country->property("count").toInt() > 1; }, 20000,
             QStringLiteral("the stored profile in the form"));
    if (p.text(QStringLiteral("txtEmailAddress"), layer) != m_email)
        p.fail(QStringLiteral("the profile form shows the e-mail \"%1\"").arg(p.text(QStringLiteral("txtEmailAddress"), layer)));
    if (p.find(QStringLiteral("cmbDegree"), layer)->property("currentText").toString() != m_degree)
        p.fail(QStringLiteral("the profile form lost the degree chosen at sign-up"));
    p.look(QStringLiteral("profile"));
    p.typeInto(QStringLiteral("txtAddress1"), QStringLiteral("12 Harbour Street"), layer);
    p.typeInto(QStringLiteral("txtCity"), QStringLiteral("Springfield"), layer);
    p.typeInto(QStringLiteral("txtZip"), QStringLiteral("62701"), layer);
    p.typeInto(QStringLiteral("txtPhone"), QStringLiteral("2175550123"), layer);
    p.choose(QStringLiteral("cmbCountry"), QStringLiteral("USA"), layer);
    p.expect([&] { return p.shows(QStringLiteral("cmbState"), layer); }, 3000, QStringLiteral("the state list for the USA"));
    p.choose(QStringLiteral("cmbState"), QStringLiteral("Illinois"), layer);
    p.choose(QStringLiteral("cmbSpeciality"), QStringLiteral("Family Medicine"), layer);
    p.choose(QStringLiteral("cmbAffiliation"), QStringLiteral("Private practice"), layer);
    p.typeInto(QStringLiteral("txtPassword"), m_password, layer);
    p.typeInto(QStringLiteral("txtConfirmPassword"), m_password, layer);
    p.look(QStringLiteral("profile-filled"));
    p.tap(QStringLiteral("btnSubmit"), layer);
    p.answerDialog(QStringLiteral("My Profile"), QStringLiteral("Your profile submitted successfully."));
}

void CourseWalk::certificate()
{
    Participant &p = *m_p;
    QQuickItem *layer = p.layer();
    // The certificate in its web view.
    QQuickItem *web = nullptr;
    p.expect(
        [&] {
            std::function<QQuickItem *(QQuickItem *)> findWeb = [&](QQuickItem *i) -> QQuickItem * {
                for (QQuickItem *c : i->childItems()) {
                    if (QString::fromLatin1(c->metaObject()->className()).contains(QLatin1String("WebView")))
                        return c;
                    if (QQuickItem *w = findWeb(c))
                        return w;
                }
                return nullptr;
            };
            web = findWeb(m_view->contentItem());
            return web && web->property("loadProgress").toInt() >= 100 && !web->property("loading").toBool();
        },
        30000, QStringLiteral("the certificate in its web view"));
    p.pause(1500);  // the page paints after it has loaded
    p.look(QStringLiteral("certificate"));
    p.tap(QStringLiteral("btnSendEmail"), layer);
    p.answerDialog(QStringLiteral("Email Sent"),
                   QStringLiteral("Thank you for participating in the recent program activity. Your Certificate is sent to "
                                  "your registered email"));
}

void CourseWalk::step6_profileAndCertificate()
{
    run("certificate", [&] {
        requireOpenWalk();
        Participant &p = *m_p;
        openStep(QStringLiteral("btn5"), QStringLiteral("CERTIFICATE"));
        p.answerDialog(QStringLiteral("My Profile"),
                       QStringLiteral("Your Profile is not completed. Please complete your profile in order to get certificate."));
        needScreen(QStringLiteral("EDITSIGNUP"));
        p.waitForScreen(QStringLiteral("EDITSIGNUP"));
        completeProfile();
        p.waitForScreen(QStringLiteral("CERTIFICATE"));
        certificate();
        dashboardShows(QStringLiteral("done"));
    });
}

// ---- step 7: a forgotten password --------------------------------------------------------------

void CourseWalk::logInAtTheApp(const QString &password, const QString &shot)
{
    Participant &p = *m_p;
    p.waitForScreen(QStringLiteral("LOGIN"));
    QQuickItem *layer = p.layer();
    // The address field opens focused with its placeholder in it; the participant taps
    // the password field and back, so the address field is emptied as it takes focus.
    p.tap(QStringLiteral("txtPassword"), layer);
    p.typeInto(QStringLiteral("txtUserName"), m_email, layer);
    // On Android the password field hides once it loses focus; a tap on its cover,
    // which passes to the background, uncovers it.
    if (!p.shows(QStringLiteral("txtPassword"), layer)) {
        p.tap(QStringLiteral("txtPasswordDummy"), layer);
        p.expect([&] { return p.shows(QStringLiteral("txtPassword"), layer); }, 3000,
                 QStringLiteral("the password field after a tap on its cover"));
    }
    p.typeInto(QStringLiteral("txtPassword"), password, layer);
    p.look(shot);
    p.tap(QStringLiteral("loginBtn"), layer);
    p.waitForScreen(QStringLiteral("DASHBOARD"), 30000);
}

// The temporary password from the first new e-mail to the participant that carries one.
QString CourseWalk::temporaryPasswordMail(const QSet<QString> &seen, int timeoutMs)
{
    const QString outbox = env("E2E_OUTBOX");
    const QRegularExpression to(QStringLiteral("^To:.*<%1>").arg(QRegularExpression::escape(m_email)),
                                QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    // The mail's own wording: "Your temporary password is:", a blank line, the password indented.
    const QRegularExpression password(QStringLiteral("temporary password is:\\s*\\n\\s*\\n\\s+([A-Za-z0-9]{12})\\s*\\n"));
    QString found;
    m_p->waitUntil(
        [&] {
            for (const QString &file : mailFiles(outbox)) {
                if (seen.contains(file))
                    continue;
                QFile f(file);
                if (!f.open(QIODevice::ReadOnly))
                    continue;
                const QString text = decodeQuotedPrintable(f.readAll()).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
                if (!to.match(text).hasMatch())
                    continue;
                const QRegularExpressionMatch m = password.match(text);
                if (m.hasMatch())
                    found = m.captured(1);
            }
            return !found.isEmpty();
        },
        timeoutMs);
    return found;
}

void CourseWalk::step7_forgotPassword()
{
    run("forgot password", [&] {
        requireOpenWalk();
        needScreen(QStringLiteral("FORGOTPASSWORD"));
        if (env("E2E_OUTBOX").isEmpty())
            throw WalkSkip{QStringLiteral("no outbox given (E2E_OUTBOX): the temporary password cannot be read")};
        Participant &p = *m_p;
        p.tap(QStringLiteral("btnLogoutMc"), p.stage());
        p.waitForScreen(QStringLiteral("LOGIN"));
        QQuickItem *layer = p.layer();
        p.tap(QStringLiteral("btnForgotPassword"), layer);
        p.waitForScreen(QStringLiteral("FORGOTPASSWORD"));
        layer = p.layer();
        p.need(QStringLiteral("txtEmailAddress"), layer);
        p.look(QStringLiteral("forgot-password"));
        // Nothing typed: the form says what it needs and sends nothing.
        p.tap(QStringLiteral("btnSubmit"), layer);
        p.expect([&] { return p.shows(QStringLiteral("lbErrorText"), layer) &&
                              p.text(QStringLiteral("lbErrorText"), layer) == QLatin1String("Enter Email Address"); },
                 5000, QStringLiteral("\"Enter Email Address\" under the empty field"));
        p.look(QStringLiteral("forgot-password-empty"));
        p.typeInto(QStringLiteral("txtEmailAddress"), m_email, layer);
        if (p.shows(QStringLiteral("lbErrorText"), layer))
            p.fail(QStringLiteral("the error label stays while the address is typed"));
        p.look(QStringLiteral("forgot-password-filled"));
        const QSet<QString> before = mailFiles(env("E2E_OUTBOX"));
        p.tap(QStringLiteral("btnSubmit"), layer);
        p.answerDialog(QStringLiteral("Password Successfully Sent"),
                       QStringLiteral("Password Successfully sent to your registered email account"));
        p.waitForScreen(QStringLiteral("LOGIN"));
        const QString temporary = temporaryPasswordMail(before, 15000);
        if (temporary.isEmpty())
            p.fail(QStringLiteral("no e-mail with a temporary password to %1 in the outbox").arg(m_email));
        note(QStringLiteral("the temporary password came by e-mail"));

        // The temporary password logs in and becomes the password.
        logInAtTheApp(temporary, QStringLiteral("login-temporary-password"));
        dashboardShows(QStringLiteral("done"));

        // A new password of the participant's own, chosen in the profile form.
        const QString old = m_password;
        const QString chosen = QStringLiteral("Walk-new-57");
        p.tap(QStringLiteral("btnMyAccountMc"), p.stage());
        p.waitForScreen(QStringLiteral("EDITSIGNUP"));
        layer = p.layer();
        QQuickItem *first = p.need(QStringLiteral("txtUserFirstName"), layer, 20000);
        p.expect([&] { return Participant::textOf(first) == m_first; }, 20000, QStringLiteral("the stored profile in the form"));
        p.typeInto(QStringLiteral("txtPassword"), chosen, layer);
        p.typeInto(QStringLiteral("txtConfirmPassword"), chosen, layer);
        p.look(QStringLiteral("profile-new-password"));
        p.tap(QStringLiteral("btnSubmit"), layer);
        p.answerDialog(QStringLiteral("My Profile"), QStringLiteral("Your profile submitted successfully."));
        m_password = chosen;
        p.waitForScreen(QStringLiteral("DASHBOARD"));

        // Logged out, the new password logs in; neither the old nor the temporary one does.
        p.tap(QStringLiteral("btnLogoutMc"), p.stage());
        logInAtTheApp(chosen, QStringLiteral("login-new-password"));
        dashboardShows(QStringLiteral("done"));
        QString error;
        for (const QString &spent : {old, temporary})
            if (m_api->logIn(m_email, spent, &error))
                p.fail(QStringLiteral("a password the participant replaced still logs in"));
        if (!m_api->logIn(m_email, chosen, &error))
            p.fail(QStringLiteral("the new password does not log in: ") + error);
    });
}

// ---- step 8: what the server recorded -----------------------------------------------------

QString CourseWalk::dbValue(const QString &sql)
{
    const QString file = env("E2E_DATABASE");
    if (file.isEmpty())
        return {};
    sqlite3 *db = nullptr;
    QString out;
    if (sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(db, 5000);
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK) {
            QStringList rows;
            while (sqlite3_step(st) == SQLITE_ROW) {
                QStringList cols;
                for (int c = 0; c < sqlite3_column_count(st); ++c) {
                    const unsigned char *t = sqlite3_column_text(st, c);
                    cols << (t ? QString::fromUtf8(reinterpret_cast<const char *>(t)) : QStringLiteral("NULL"));
                }
                rows << cols.join(QLatin1Char('|'));
            }
            out = rows.join(QLatin1Char('\n'));
        } else {
            out = QStringLiteral("error: ") + QString::fromUtf8(sqlite3_errmsg(db));
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

void CourseWalk::checkAccount()
{
    Participant &p = *m_p;
    const CourseApi::Reply r = m_api->post(QStringLiteral("api/Profile/GetUserById/") + QString::number(m_api->participantId()),
                                           {}, false);
    const QJsonObject prof = r.body.value(QStringLiteral("profile")).toObject();
    if (!r.ok() || prof.isEmpty())
        p.fail(QStringLiteral("GetUserById: HTTP %1 %2").arg(r.status).arg(r.raw.left(200)));
    auto same = [&](const char *key, const QString &want) {
        const QString got = prof.value(QLatin1String(key)).toVariant().toString();
        if (got != want)
            p.fail(QStringLiteral("the server keeps %1 \"%2\", the participant gave \"%3\"").arg(QLatin1String(key), got, want));
    };
    same("FirstName", m_first);
    same("LastName", m_last);
    same("Email", m_email);
    const QString options = dbValue(QStringLiteral("SELECT practicing_type_id, degree_id, is_confirmed FROM participant WHERE email_norm = '%1'")
                                        .arg(m_email.toLower()));
    if (!options.isEmpty() && options.split(QLatin1Char('|')).value(2) != QLatin1String("1"))
        p.fail(QStringLiteral("the sign-up is not recorded as confirmed: %1").arg(options));
    if (m_done.contains(QStringLiteral("certificate"))) {
        same("Address1", QStringLiteral("12 Harbour Street"));
        same("City", QStringLiteral("Springfield"));
        same("ZipCode", QStringLiteral("62701"));
        same("OfficePhone", QStringLiteral("2175550123"));
        if (!prof.value(QStringLiteral("IsProfileCompleted")).toBool(true))
            p.fail(QStringLiteral("the saved profile is still incomplete on the server"));
    }
}

void CourseWalk::checkActivity()
{
    Participant &p = *m_p;
    // Every answer given on a slide, as the server hands it back.
    for (auto t = m_answers.cbegin(); t != m_answers.cend(); ++t) {
        const QJsonArray qs = topicQuestions(t.key());
        for (auto q = t.value().cbegin(); q != t.value().cend(); ++q) {
            QStringList stored;
            for (const QJsonValue &v : qs)
                if (idText(v.toObject().value(QStringLiteral("Id"))) == q.key())
                    for (const QJsonValue &a : v.toObject().value(QStringLiteral("UsersAnswer")).toArray())
                        stored << idText(a);
            QStringList given = q.value();
            stored.sort();
            given.sort();
            if (stored != given)
                p.fail(QStringLiteral("question %1 of %2: the server keeps the answer [%3], the participant gave [%4]")
                           .arg(q.key(), t.key(), stored.join(QLatin1Char(',')), given.join(QLatin1Char(','))));
        }
    }
    const CourseApi::Reply d = m_api->post(QStringLiteral("api/Activities/GetActivityDetails?UserId=") +
                                               QString::number(m_api->participantId()),
                                           {{QStringLiteral("UserId"), m_api->participantId()}});
    const int progress = d.body.value(QStringLiteral("Progress")).toInt();
    const int total = d.body.value(QStringLiteral("Video1_Length")).toInt() + d.body.value(QStringLiteral("Video2_Length")).toInt() +
                      d.body.value(QStringLiteral("Video3_Length")).toInt();
    if (m_done.contains(QStringLiteral("cases"))) {
        if (progress < total - 10)
            p.fail(QStringLiteral("after the three cases the server keeps the position %1 of %2 s").arg(progress).arg(total));
    } else if (progress > total) {
        p.fail(QStringLiteral("the server keeps the position %1 s, past the end of the activity (%2 s)").arg(progress).arg(total));
    }
}

void CourseWalk::checkPlans()
{
    Participant &p = *m_p;
    const CourseApi::Reply r = m_api->post(
        QStringLiteral("api/ParticipantActivities/GetActivities?moduleId=1&stage=Intervention&UserId=") +
            QString::number(m_api->participantId()),
        {{QStringLiteral("stage"), QStringLiteral("Intervention")}, {QStringLiteral("UserId"), m_api->participantId()}});
    QMap<QString, QString> stored;
    QStringList files;
    for (const QJsonValue &t : r.body.value(QStringLiteral("result")).toObject().value(QStringLiteral("Topics")).toArray())
        for (const QJsonValue &pl : t.toObject().value(QStringLiteral("InterventionPlans")).toArray())
            stored[plainText(pl.toObject().value(QStringLiteral("InterventionPlanTitle")).toString())] =
                pl.toObject().value(QStringLiteral("Status")).toString();
    for (auto it = m_planDecisions.cbegin(); it != m_planDecisions.cend(); ++it)
        if (stored.value(it.key()) != it.value())
            p.fail(QStringLiteral("the plan \"%1\" is %2 on the server, the participant chose %3")
                       .arg(it.key(), stored.value(it.key(), QStringLiteral("unknown")), it.value()));
    // Each confirmed plan's download is there to be had.
    int confirmed = 0;
    for (const QString &v : std::as_const(m_planDecisions))
        confirmed += v == QLatin1String("Confirmed");
    if (m_browser.size() != confirmed)
        p.fail(QStringLiteral("%1 plans confirmed, %2 opened in the browser").arg(confirmed).arg(m_browser.size()));
    for (const QUrl &u : std::as_const(m_browser)) {
        const CourseApi::Reply g = m_api->get(u);
        if (g.status != 200 || g.raw.isEmpty())
            p.fail(QStringLiteral("the plan download %1 answers HTTP %2").arg(u.toString()).arg(g.status));
    }
}

void CourseWalk::checkPost()
{
    Participant &p = *m_p;
    const QString rows = dbValue(QStringLiteral("SELECT a.correct, a.total, a.passed FROM post_attempt a JOIN participant p ON "
                                                "p.id = a.participant_id WHERE p.email_norm = '%1' ORDER BY a.id")
                                     .arg(m_email.toLower()));
    if (rows.isEmpty() && env("E2E_DATABASE").isEmpty())
        return;
    QStringList want;
    for (const auto &a : std::as_const(m_postAttempts))
        want << QStringLiteral("%1|%2|%3").arg(a.first).arg(m_postQuestions).arg(a.second ? 1 : 0);
    if (rows.split(QLatin1Char('\n')) != want)
        p.fail(QStringLiteral("the server's post-assessment attempts are [%1], the walk made [%2]")
                   .arg(rows.split(QLatin1Char('\n')).join(QStringLiteral("; ")), want.join(QStringLiteral("; "))));
}

void CourseWalk::checkEvaluation()
{
    Participant &p = *m_p;
    const CourseApi::Reply r = m_api->post(QStringLiteral("api/Question/GetQuestions?AssessmentType=Evaluation&Email=") +
                                               CourseApi::enc(m_email),
                                           {{QStringLiteral("AssessmentType"), QStringLiteral("Evaluation")},
                                            {QStringLiteral("Email"), m_email}});
    const QJsonArray qs = r.body.value(QStringLiteral("objValue")).toObject().value(QStringLiteral("Questions")).toArray();
    for (auto it = m_evalChoices.cbegin(); it != m_evalChoices.cend(); ++it) {
        QJsonObject q;
        for (const QJsonValue &v : qs)
            if (it.key().startsWith(plainText(v.toObject().value(QStringLiteral("QuestionText")).toString())))
                q = v.toObject();
        if (q.isEmpty())
            p.fail(QStringLiteral("the form showed \"%1\", which the server does not ask").arg(it.key()));
        for (const QJsonValue &a : q.value(QStringLiteral("SelectedAnswers")).toArray()) {
            const QString text = plainText(a.toObject().value(QStringLiteral("Option")).toString());
            const bool checked = a.toObject().value(QStringLiteral("IsOptionChecked")).toString() == QLatin1String("true");
            if (checked != it.value().contains(text))
                p.fail(QStringLiteral("\"%1\" / \"%2\" is %3 on the server").arg(it.key(), text, checked ? "chosen" : "not chosen"));
        }
    }
    const QString other = dbValue(QStringLiteral("SELECT count(*) FROM evaluation_answer e JOIN participant p ON p.id = "
                                                 "e.participant_id WHERE p.email_norm = '%1' AND e.other_text = '%2'")
                                      .arg(m_email.toLower(), QString(m_evalOther).replace(QLatin1Char('\''), QStringLiteral("''"))));
    if (!other.isEmpty() && other != QLatin1String("1"))
        p.fail(QStringLiteral("the free-text answer is not on the server"));
    const QString cells = dbValue(QStringLiteral("SELECT count(*) FROM evaluation_answer e JOIN participant p ON p.id = "
                                                 "e.participant_id WHERE p.email_norm = '%1' AND e.row_id IS NOT NULL")
                                      .arg(m_email.toLower()));
    if (!cells.isEmpty() && cells.toInt() == 0)
        p.fail(QStringLiteral("none of the matrix answers is on the server"));
}

void CourseWalk::checkCertificate()
{
    Participant &p = *m_p;
    const CourseApi::Reply r = m_api->post(QStringLiteral("api/certificate/GetCertificate?email=") + CourseApi::enc(m_email) +
                                               QStringLiteral("&ModuleId=1"),
                                           {{QStringLiteral("email"), m_email}, {QStringLiteral("ModuleId"), 1}});
    const QJsonObject cert = r.body.value(QStringLiteral("objValue")).toObject();
    const QString content = plainText(cert.value(QStringLiteral("Content")).toString());
    if (!content.contains(m_first + QLatin1Char(' ') + m_last))
        p.fail(QStringLiteral("the certificate does not name %1 %2").arg(m_first, m_last));
    m_certificateNumber = cert.value(QStringLiteral("CertificateNumber")).toString();
    const QString outbox = env("E2E_OUTBOX");
    if (outbox.isEmpty()) {
        qInfo("e2e: no outbox given (E2E_OUTBOX); the certificate e-mail is not checked");
        return;
    }
    // The e-mail to the participant, with the certificate attached.
    QString mail;
    p.waitUntil(
        [&] {
            QDirIterator it(outbox, {QStringLiteral("*.eml")}, QDir::Files, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                QFile f(it.next());
                if (!f.open(QIODevice::ReadOnly))
                    continue;
                const QString text = QString::fromUtf8(f.readAll());
                if (text.contains(m_email, Qt::CaseInsensitive) && text.contains(QStringLiteral("certificate"), Qt::CaseInsensitive))
                    mail = text;
            }
            return !mail.isEmpty();
        },
        10000);
    if (mail.isEmpty())
        p.fail(QStringLiteral("no certificate e-mail to %1 in the outbox").arg(m_email));
    if (!m_certificateNumber.isEmpty() && !mail.contains(m_certificateNumber))
        p.fail(QStringLiteral("the e-mail does not carry the certificate number %1").arg(m_certificateNumber));
    if (!mail.contains(QRegularExpression(QStringLiteral("filename=\"?certificate-[^\"\\s]*\\.html"))))
        p.fail(QStringLiteral("the e-mail has no certificate attached"));
    const QString sent = dbValue(QStringLiteral("SELECT c.send_count FROM certificate c JOIN participant p ON p.id = "
                                                "c.participant_id WHERE p.email_norm = '%1'")
                                     .arg(m_email.toLower()));
    if (!sent.isEmpty() && sent != QLatin1String("1"))
        p.fail(QStringLiteral("the server counts %1 certificate e-mails").arg(sent));
}

void CourseWalk::step8_serverRecords()
{
    run("server records", [&] {
        Participant &p = *m_p;
        if (!m_done.contains(QStringLiteral("account")))
            throw WalkSkip{QStringLiteral("no participant was signed up; nothing to check")};
        QString error;
        if (!m_api->logIn(m_email, m_password, &error))
            p.fail(QStringLiteral("the participant cannot log in with the password from the walk: ") + error);
        checkAccount();
        // The statuses the dashboard is opened by.
        const CourseApi::Reply d = m_api->post(QStringLiteral("api/dashboard/getdashboarddata?email=") + CourseApi::enc(m_email) +
                                                   QStringLiteral("&ModuleId=1"),
                                               {}, false);
        const QJsonObject st = d.body.value(QStringLiteral("objValue")).toObject();
        const QList<QPair<const char *, const char *>> statuses = {{"PreAssessmentStatus", "cases"},
                                                                   {"InterventionStatus", "summary and plans"},
                                                                   {"PostAssessmentStatus", "post-assessment"},
                                                                   {"EvaluationStatus", "evaluation"},
                                                                   {"CertificateStatus", "certificate"}};
        for (const auto &s : statuses) {
            const bool want = m_done.contains(QLatin1String(s.second));
            if (st.value(QLatin1String(s.first)).toBool() != want)
                p.fail(QStringLiteral("the server's %1 is %2 after the walk").arg(QLatin1String(s.first), want ? "false" : "true"));
        }
        checkActivity();
        if (m_done.contains(QStringLiteral("summary and plans")))
            checkPlans();
        if (m_done.contains(QStringLiteral("post-assessment")))
            checkPost();
        if (m_done.contains(QStringLiteral("evaluation")))
            checkEvaluation();
        if (m_done.contains(QStringLiteral("certificate")))
            checkCertificate();
        // Once every screen is built, a walk that stopped early is a fault of the app.
        bool all = true;
        for (const QString &s : kAllScreens)
            all = all && App::hasScreen(s);
        if (all && !m_stoppedAt.isEmpty())
            p.fail(QStringLiteral("every screen is built, yet the walk stopped in ") + m_stoppedAt);
    });
}

// ---- main --------------------------------------------------------------------------------

int main(int argc, char **argv)
{
    // A real display: xcb (under Xvfb in the test run), not the offscreen platform.
    if (qEnvironmentVariable("QT_QPA_PLATFORM").isEmpty() || qEnvironmentVariable("QT_QPA_PLATFORM") == QLatin1String("offscreen"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    qunsetenv("QT_QUICK_BACKEND");
    AppBoot::preApplication(argc, argv);
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("Solvane"));
    QGuiApplication::setOrganizationName(QStringLiteral("Solvane"));
    QString error;
    QStringList rest;
    const AppSettings settings = AppSettings::load(app.arguments().mid(1), &rest, &error);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "tst_e2e_course: %s\n", qPrintable(error));
        return 2;
    }
    // The driver script goes again when the virtual display never let the walk start.
    if (!qEnvironmentVariableIsEmpty("E2E_STARTED_FILE")) {
        QFile started(qEnvironmentVariable("E2E_STARTED_FILE"));
        started.open(QIODevice::WriteOnly);
    }
    CourseWalk walk(settings);
    return QTest::qExec(&walk, QStringList{app.arguments().first()} + rest);
}

#include "tst_e2e_course.moc"
