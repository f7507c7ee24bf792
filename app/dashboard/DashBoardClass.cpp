#include "DashBoardClass.h"
#include "net/CaseDownloads.h"
#include "shell/CourseSession.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "shell/DialogManager.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/ScreenNames.h"
#include "shell/RemoteLogger.h"
#include "shell/ServiceNotices.h"
#include <QJsonDocument>
#include <algorithm>
#include <QQuickItem>

using App = Mavrin_Activity_MobileApp;

const std::array<const char *, DashBoardClass::StepCount> DashBoardClass::StepNames = {"btn2", "btn2a", "btn3", "btn4",
                                                                                        "btn5"};

namespace {
using S = DashBoardClass::StepState;
constexpr S A = S::Active, L = S::Locked, C = S::Completed;

// Statuses in the order Pre, Intervention, Post, Evaluation, Certificate.
struct GateRow {
    std::array<bool, 5> statuses;
    DashBoardClass::Steps steps;
};
const GateRow kGateTable[] = {
    {{false, false, false, false, false}, {A, L, L, L, L}},
    {{true, false, false, false, false}, {C, A, L, L, L}},
    {{true, true, false, false, false}, {C, C, A, L, L}},
    {{true, true, true, false, false}, {C, C, C, A, L}},
    {{true, true, true, true, false}, {C, C, C, C, A}},
    {{true, true, true, true, true}, {C, C, C, C, C}},
};
const char *const kStatusKeys[5] = {"PreAssessmentStatus", "InterventionStatus", "PostAssessmentStatus",
                                    "EvaluationStatus", "CertificateStatus"};

QJsonObject parseObject(const ServiceResponse &r)
{
    return QJsonDocument::fromJson(r.body).object();
}
}

DashBoardClass::DashBoardClass(CourseSession &session) : Base(session)
{
    m_states.fill(StepState::Active);
    App *app = App::getInstance();
    // The view
    m_view = SymbolFactory::create(QStringLiteral("dashBoard_ipad2"), app->clipHolder());
    if (m_view)
        m_view->setProperty("android", app->isAndroid);
    // Header: logged in
    if (QQuickItem *logout = app->child(QStringLiteral("btnLogoutMc")))
        logout->setVisible(true);
    if (QQuickItem *login = app->child(QStringLiteral("btnLoginMc")))
        login->setVisible(false);
    // The header label is anchored on its right edge, so it grows to the left
    Ui::setText(app->child(QStringLiteral("lblWelcomeUser")), m_session._profileObj.welcomeLine());
    // Until the statuses arrive no step is offered: nothing is known of the progress yet.
    const Handler h = [this](QQuickItem *b) { buttonHandler(b); };
    setUpButton(step(QStringLiteral("btn2")), QStringLiteral("Start Solvane Activity"), h);
    setUpButton(step(QStringLiteral("btn2a")), QStringLiteral("PersonalizedEducationResult"), h);
    setUpButton(step(QStringLiteral("btn3")), QStringLiteral("Post-test"), h);
    setUpButton(step(QStringLiteral("btn4")), QStringLiteral("Evaluation Form"), h);
    setUpButton(step(QStringLiteral("btn5")), QStringLiteral("Certificate"), h);
    Steps none;
    none.fill(StepState::Locked);
    applyStates(none);
    setUpButton(SymbolFactory::child(m_view, QStringLiteral("btnRetrySteps")), QStringLiteral("Try again"),
                [this](QQuickItem *) {
                    if (!m_unloaded && m_progress == Progress::Missing)
                        reload(true);
                });
    setProgress(Progress::Loading);
    requestModuleDetails();
    if (CaseDownloads *d = CaseDownloads::current()) {
        if (QQuickItem *row = SymbolFactory::child(m_view, QStringLiteral("offlineVideosMc")))
            row->setVisible(true);
        setUpButton(SymbolFactory::child(m_view, QStringLiteral("btnOfflineVideos")), QStringLiteral("Download"),
                    [this, d](QQuickItem *) {
                        if (m_unloaded)
                            return;
                        switch (d->state()) {
                        case CaseDownloads::State::Downloading: d->cancel(); break;
                        case CaseDownloads::State::Complete: d->remove(); break;
                        default: d->start(); break;
                        }
                    });
        connect(d, &CaseDownloads::stateChanged, this, &DashBoardClass::showOfflineVideos);
        connect(d, &CaseDownloads::progress, this, &DashBoardClass::showOfflineVideos);
        showOfflineVideos();
    }
}

void DashBoardClass::showOfflineVideos()
{
    CaseDownloads *d = CaseDownloads::current();
    if (m_unloaded || !d || !m_view)
        return;
    const qint64 total = d->bytesTotal();
    const int percent = total > 0 ? int(100 * d->bytesDone() / total) : 0;
    QString line, button;
    switch (d->state()) {
    case CaseDownloads::State::None:
        line = QStringLiteral("Case videos for offline use (about 60 MB): not on this tablet");
        button = QStringLiteral("Download");
        break;
    case CaseDownloads::State::Downloading:
        line = QStringLiteral("Downloading the case videos\u2026 %1%").arg(percent);
        button = QStringLiteral("Stop");
        break;
    case CaseDownloads::State::Stopped:
        line = QStringLiteral("Download stopped at %1%: %2").arg(percent).arg(d->lastError());
        button = QStringLiteral("Resume");
        break;
    case CaseDownloads::State::Complete:
        line = QStringLiteral("The case videos are on this tablet: they play without the network");
        button = QStringLiteral("Remove");
        break;
    }
    Ui::setText(SymbolFactory::child(m_view, QStringLiteral("lblOfflineVideos")), line);
    if (QQuickItem *b = SymbolFactory::child(m_view, QStringLiteral("btnOfflineVideos")))
        Ui::setText(SymbolFactory::child(b, QStringLiteral("btnLbl")), button);
    if (QQuickItem *bar = SymbolFactory::child(m_view, QStringLiteral("offlineProgressMc")))
        bar->setProperty("fraction", d->state() == CaseDownloads::State::Complete ? 1.0 : percent / 100.0);
}

DashBoardClass::~DashBoardClass() = default;

void DashBoardClass::unload()
{
    m_unloaded = true;
    disarmRetry();
    SymbolFactory::remove(m_view);
    m_view = nullptr;
}

Clip *DashBoardClass::step(const QString &name) const
{
    return m_view ? SymbolFactory::childAs<Clip>(m_view, name) : nullptr;
}

void DashBoardClass::setProgress(Progress p)
{
    m_progress = p;
    if (m_view)
        m_view->setProperty("progress", p == Progress::Loading   ? QStringLiteral("loading")
                                        : p == Progress::Missing ? QStringLiteral("missing")
                                                                 : QStringLiteral("known"));
}

void DashBoardClass::reload(bool told)
{
    disarmRetry();
    m_tell = told;
    setProgress(Progress::Loading);
    requestModuleDetails();
}

void DashBoardClass::armRetry()
{
    disarmRetry();
    GameDataService *ws = m_session._webServiceInstance;
    if (!ws)
        return;
    m_unsentAtMiss = ws->unsentCount();
    m_retryOnNetwork = connect(ws, &GameDataService::networkAvailable, this, [this] {
        if (!m_unloaded && m_progress == Progress::Missing)
            reload(false);
    });
    // Fewer records kept than when the statuses failed: one reached the server.
    m_retryOnJournal = connect(ws, &GameDataService::journalChanged, this, [this, ws] {
        if (!m_unloaded && m_progress == Progress::Missing && ws->unsentCount() < m_unsentAtMiss)
            reload(false);
        else
            m_unsentAtMiss = std::min(m_unsentAtMiss, ws->unsentCount());
    });
}

void DashBoardClass::disarmRetry()
{
    disconnect(m_retryOnNetwork);
    disconnect(m_retryOnJournal);
    m_retryOnNetwork = {};
    m_retryOnJournal = {};
}

void DashBoardClass::requestModuleDetails()
{
    // The course text is a nicety: whatever became of it, the data is still wanted.
    const auto next = [this] {
        if (!m_unloaded)
            requestDashboardData();
    };
    m_session._webServiceInstance->callService(
        QString(), Api::getFullModuleDetails(), [this](const ServiceResponse &r) { onModuleDetails(r); },
        [next](const ServiceResponse &) { next(); }, this, next);
}

void DashBoardClass::onModuleDetails(const ServiceResponse &r)
{
    if (m_unloaded)
        return;
    const QJsonValue text = parseObject(r).value(QStringLiteral("objValue")).toObject().value(QStringLiteral("DashboardText"));
    if (text.isString() && !text.toString().isEmpty())
        Ui::setHtmlText(SymbolFactory::child(m_view, QStringLiteral("lblWelcomeText")), text.toString());
    requestDashboardData();
}

void DashBoardClass::requestDashboardData()
{
    m_session._webServiceInstance->callService(
        QString(), Api::getDashboardData(m_session._profileObj.email), [this](const ServiceResponse &r) { onDashboardData(r); },
        [this](const ServiceResponse &) { dataMissing(true); }, this, [this] { dataMissing(true); });
}

void DashBoardClass::dataMissing(bool unreachable)
{
    if (m_unloaded)
        return;
    // Without the statuses nothing is known of the participant's progress: no step is
    // offered as open, none as done.
    m_status = QJsonObject();
    Steps none;
    none.fill(StepState::Locked);
    applyStates(none);
    setProgress(Progress::Missing);
    // The dialog only closes: the screen then says the progress is missing and offers
    // "Try again", so a server still away cannot bring the dialog straight back.
    if (unreachable && m_tell)
        ServiceNotices::serverUnreachable({});
    m_tell = false;
    armRetry();
}

void DashBoardClass::onDashboardData(const ServiceResponse &r)
{
    if (m_unloaded)
        return;
    const QJsonObject o = parseObject(r);
    if (o.value(QStringLiteral("IsError")).toBool()) {
        if (m_tell)
            DialogManager::createDialogWithSingleButton(QStringLiteral("Error"),
                                                        QStringLiteral("Some Error Occured, Please try again later"),
                                                        QStringLiteral("Ok"));
        dataMissing(false);
        return;
    }
    const QJsonValue objValue = o.value(QStringLiteral("objValue"));
    if (!objValue.isObject()) {
        if (m_tell)
            DialogManager::createDialogWithSingleButton(QStringLiteral("Error"),
                                                        QStringLiteral("Some Error Occured, Please try again later"),
                                                        QStringLiteral("Ok"));
        dataMissing(false);
        return;
    }
    const QJsonObject data = objValue.toObject();
    m_session._profileObj.ParticipantActivityId_PersonalizedEducation =
        data.value(QStringLiteral("ParticipantActivityId")).toVariant();
    m_status = data;
    setProgress(Progress::Known);
    // What the tablet keeps and the server has not confirmed yet is said on its step; the
    // gates open on the server's word, once the journal has gone out.
    GameDataService *ws = m_session._webServiceInstance;
    const auto waits = [ws](Api::Id id) { return ws->waitsToSend(Api::endpoint(id)); };
    QString activity = activityCaption(data);
    if (data.value(QLatin1String(kStatusKeys[0])) != QJsonValue(true) && waits(Api::Id::GetURL))
        activity = QStringLiteral("Activity finished \u2014 will be confirmed when online");
    if (data.value(QLatin1String(kStatusKeys[2])) != QJsonValue(true) && waits(Api::Id::SaveQuestions))
        Ui::setText(SymbolFactory::child(step(QStringLiteral("btn3")), QStringLiteral("btnLbl")),
                    QStringLiteral("Post-test \u2014 will be marked when online"));
    if (ws->unsentCount() > 0 && !m_reloadOnSent) {
        m_reloadOnSent = connect(ws, &GameDataService::journalChanged, this, [this, ws] {
            if (!m_unloaded && ws->unsentCount() == 0) {
                disconnect(m_reloadOnSent);
                m_reloadOnSent = {};
                requestDashboardData();
            }
        });
    }
    // Set up again with the same handler: a tap still runs it once
    setUpButton(step(QStringLiteral("btn2")), activity, [this](QQuickItem *b) { buttonHandler(b); });
    Steps all;
    all.fill(StepState::Active);
    applyStates(all);
    applyStates(gate(data));
}

QString DashBoardClass::activityCaption(const QJsonObject &data)
{
    if (data.value(QStringLiteral("PreAssessmentStatus")) == QJsonValue(true))
        return QStringLiteral("Review Solvane Activity");
    if (data.value(QStringLiteral("PreAssessmentProgress")).toVariant().toDouble() > 0)
        return QStringLiteral("Continue Solvane Activity");
    return QStringLiteral("Start Solvane Activity");
}

DashBoardClass::Steps DashBoardClass::gate(const QJsonObject &data)
{
    for (const GateRow &row : kGateTable) {
        bool match = true;
        for (int i = 0; i < 5 && match; ++i) {
            // A missing (or non-boolean) status matches neither true nor false.
            const QJsonValue v = data.value(QLatin1String(kStatusKeys[i]));
            match = v.isBool() && v.toBool() == row.statuses[i];
        }
        if (match)
            return row.steps;
    }
    Steps all;
    all.fill(StepState::Active);
    return all;
}

void DashBoardClass::applyStates(const Steps &states)
{
    for (int i = 0; i < StepCount; ++i) {
        m_states[i] = states[i];
        setStepState(step(QLatin1String(StepNames[i])), states[i]);
    }
}

void DashBoardClass::setStepState(Clip *button, StepState s)
{
    if (!button)
        return;
    QQuickItem *whiteBg = SymbolFactory::child(button, QStringLiteral("btnWhiteBgMc"));
    switch (s) {
    case StepState::Active:
        button->setButtonMode(true);
        button->setMouseChildren(false);
        button->gotoAndStop(QStringLiteral("_up"));
        if (whiteBg)
            whiteBg->setVisible(true);
        break;
    case StepState::Locked:
        button->setButtonMode(false);
        button->setMouseChildren(false);
        button->gotoAndStop(QStringLiteral("disabled"));
        break;
    case StepState::Completed:
        // The frame stays "_up", set just before.
        button->setButtonMode(true);
        button->setMouseChildren(false);
        if (whiteBg)
            whiteBg->setVisible(false);
        break;
    }
}

DashBoardClass::StepState DashBoardClass::stepState(const QString &buttonName) const
{
    for (int i = 0; i < StepCount; ++i)
        if (buttonName == QLatin1String(StepNames[i]))
            return m_states[i];
    return StepState::Active;
}

bool DashBoardClass::isTappable(const QString &buttonName) const
{
    const Clip *b = step(buttonName);
    return b && b->buttonMode();
}

void DashBoardClass::buttonHandler(QQuickItem *button)
{
    if (m_unloaded || !button)
        return;
    App *app = App::getInstance();
    const QString name = button->objectName();
    if (name == QLatin1String("btn2")) {
        // Nothing waits for its answer; the client sends it before the activity's own requests.
        const QString email = m_session._profileObj.email;
        m_session._webServiceInstance->callService(
            QJsonObject{{QStringLiteral("ModuleId"), QStringLiteral("1")}, {QStringLiteral("Email"), email}},
            Api::getActivities(email), [](const ServiceResponse &) {}, [](const ServiceResponse &) {});
        app->changeScreen(ScreenName::Activity);
    } else if (name == QLatin1String("btn2a")) {
        app->changeScreen(ScreenName::PersonalizedEducationResult);
    } else if (name == QLatin1String("btn3")) {
        // What the server stored decides, not which buttons happen to take taps.
        if (m_status.value(QStringLiteral("PostAssessmentStatus")) != QJsonValue(true)) {
            app->changeScreen(ScreenName::PostTest);
        } else {
            DialogManager::createDialogWithSingleButton(QStringLiteral("Post-Assessment"),
                                                        QStringLiteral("Post-Assessment is successfully completed"),
                                                        QStringLiteral("Ok"));
        }
    } else if (name == QLatin1String("btn4")) {
        app->changeScreen(ScreenName::Evaluation);
    } else if (name == QLatin1String("btn5")) {
        app->changeScreen(ScreenName::Certificate);
    } else {
        io_debug::RemoteLogger::debug(QStringLiteral("buttonHandler : unknown button ") + name,
                                      QStringLiteral("DashBoardClass"), QStringLiteral("buttonHandler"));
    }
}
