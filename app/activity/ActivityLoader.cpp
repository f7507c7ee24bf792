#include "ActivityLoader.h"
#include "shell/CourseSession.h"
#include "net/CaseDownloads.h"
#include <QUrl>
#include "ClockView.h"
#include "QuestionSlideContainer.h"
#include "videoPlayer.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "platform/AppSettings.h"
#include "platform/Clip.h"
#include "platform/DeviceStore.h"
#include "platform/SymbolFactory.h"
#include "platform/SystemServices.h"
#include "platform/TimeSource.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/ScreenNames.h"
#include "shell/ServiceNotices.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcActivity, "solvane.activity")

namespace {
using App = Mavrin_Activity_MobileApp;

const ActivityLoader::Case kCases[ActivityLoader::CaseCount] = {
    {1, "btn1", "hoverBtn_1", "mc_patient_1", "mc_patient_1_walking_out", "mc_patient_1_video", "mc_patient_1_pop_up",
     "progressBarCase1", "firstVideoWatched", 215, "T2DM_Enduring_Tablet_Case01_1000x650_V2.mp4",
     "mp4:T2DM_Enduring_Tablet_Case01_1280x700_V2.mp4"},
    {2, "btn2", "hoverBtn_2", "mc_patient_2", "mc_patient_2_walking_out", "mc_patient_2_video", "mc_patient_2_pop_up",
     "progressBarCase2", "secondVideoWatched", 224, "T2DM_Enduring_Tablet_Case02_1000x650_V3.mp4",
     "mp4:T2DM_Enduring_Tablet_Case02_1280x700_V3.mp4"},
    {3, "btn3", "hoverBtn_3", "mc_patient_3", "mc_patient_3_walking_out", "mc_patient_3_video", "mc_patient_3_pop_up",
     "progressBarCase3", "ThirdVideoWatched", 234, "T2DM_Enduring_Tablet_Case03_1000x650_V2.mp4",
     "mp4:T2DM_Enduring_Tablet_Case03_1280x700_V2.mp4"},
};
const char *const kStoreKeys[] = {"firstVideoWatched", "secondVideoWatched", "ThirdVideoWatched", "introVideoWatched"};

QString str(const char *s) { return QString::fromLatin1(s); }

double numberField(const QJsonObject &o, const char *key)
{
    const QJsonValue v = o.value(QLatin1String(key));
    if (v.isDouble())
        return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().toDouble(&ok);
        if (ok)
            return d;
    }
    return ActivityLoader::Absent;
}
}

const ActivityLoader::Case &ActivityLoader::caseInfo(int n) { return kCases[std::clamp(n, 1, CaseCount) - 1]; }

QString ActivityLoader::numberText(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NaN");
    if (v == std::floor(v) && std::abs(v) < 1e15)
        return QString::number(qint64(v));
    return QString::number(v, 'g', 15);
}

ActivityLoader::ActivityLoader(CourseSession &session) : Screen(session)
{
    auto *app = App::getInstance();
    app->setLoadingVisibility(true);
    // sources by platform: a file under the progressive base on iPad, a stream name on Android
    QString base = AppSettings::current().videoBaseUrl;
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    // A case video downloaded and checked plays from the tablet.
    const CaseDownloads *kept = CaseDownloads::current();
    for (int n = 1; n <= CaseCount; ++n) {
        const QString local = !app->isAndroid && kept ? kept->localFile(str(caseInfo(n).ipadFile)) : QString();
        m_sources[n - 1] = app->isAndroid ? str(caseInfo(n).androidStream)
                           : local.isEmpty() ? base + str(caseInfo(n).ipadFile)
                                             : QUrl::fromLocalFile(local).toString();
    }
    m_confidence = new QuestionSlideContainer(m_session, this);
    m_confidenceTimer = new AppTimer(ConfidenceWaitMs, true, this);
    connect(m_confidenceTimer, &AppTimer::timeout, this, &ActivityLoader::askConfidence);
    buildMenu();
    const QJsonObject body{{QStringLiteral("UserId"), QJsonValue::fromVariant(m_session._profileObj.profileId)}};
    m_session._webServiceInstance->callService(
        QVariant(body), Api::getActivityDetails(m_session._profileObj.id),
        [this](const ServiceResponse &r) { applyDetails(QJsonDocument::fromJson(r.body).object()); },
        [](const ServiceResponse &) {}, this, [this] {
            // Without the position no case can be offered: said once, with the way back.
            if (!m_unloaded)
                ServiceNotices::serverUnreachable([] { App::getInstance()->changeScreen(ScreenName::Dashboard); });
        });
}

ActivityLoader::~ActivityLoader()
{
    if (!m_unloaded && m_player)
        m_player->removeAllAssets();
}

videoPlayer *ActivityLoader::player() const { return m_player; }
ClockView *ActivityLoader::clock() const { return m_clock; }

QString ActivityLoader::sourceFor(int n) const { return m_sources[std::clamp(n, 1, CaseCount) - 1]; }

QList<int> *ActivityLoader::cuePointsFor(int n)
{
    switch (n) {
    case 1: return &cuePointsArray1;
    case 2: return &cuePointsArray2;
    default: return &cuePointsArray3;
    }
}

double ActivityLoader::caseStart(int n) const
{
    switch (n) {
    case 1: return 0;
    case 2: return video1TotalTime;
    default: return video1TotalTime + video2TotalTime;
    }
}

bool ActivityLoader::storeFlag(int n) const
{
    return DeviceStore::get(str(caseInfo(n).storeKey), false).toBool();
}

bool ActivityLoader::confidenceWaiting() const { return m_confidenceTimer && m_confidenceTimer->isActive(); }

QMetaObject::Connection ActivityLoader::subscribeFrames(QObject *context, std::function<void()> fn)
{
    return TimeSource::instance()->onFrame(context, std::move(fn));
}

void ActivityLoader::removeFromLayer(QQuickItem *item)
{
    if (item)
        SymbolFactory::remove(item);
}

Clip *ActivityLoader::caseButton(int n) const
{
    return SymbolFactory::childAs<Clip>(m_menu, str(caseInfo(n).button));
}

void ActivityLoader::buildMenu()
{
    auto *app = App::getInstance();
    m_menu = SymbolFactory::create(QStringLiteral("mainMenuMc"), app->clipHolder());
    if (auto *menu = qobject_cast<Clip *>(m_menu.data()))
        menu->gotoAndPlay(2);
    initVideoSelection();
}

void ActivityLoader::changeBtnState(Clip *button, bool enabled)
{
    if (!button)
        return;
    button->setMouseChildren(false);
    button->setButtonMode(enabled);
    button->gotoAndStop(enabled ? QStringLiteral("_up") : QStringLiteral("_disabled"));
}

void ActivityLoader::setCaption(Clip *button, const QString &text)
{
    Ui::setText(SymbolFactory::child(button, QStringLiteral("txt")), text);
}

void ActivityLoader::initVideoSelection()
{
    for (const auto &c : m_menuWiring)
        disconnect(c);
    m_menuWiring.clear();
    for (const char *key : kStoreKeys)
        if (!DeviceStore::has(str(key)))
            DeviceStore::set(str(key), false);
    // one clock per menu; the one before went with its menu
    if (m_clock)
        m_clock->stopClock();
    m_clock = new ClockView(m_menu, m_menu);
    m_clock->runClock();
    for (int n = 1; n <= CaseCount; ++n) {
        const Case &c = caseInfo(n);
        if (auto *hover = SymbolFactory::childAs<Clip>(m_menu, str(c.hover))) {
            hover->setButtonMode(true);
            hover->setMouseChildren(false);
            m_menuWiring << connect(hover, &Clip::clicked, this, [this, n] { openPopUp(n); });
        }
        m_flags[n - 1] = storeFlag(n);
        if (Clip *button = caseButton(n))
            m_menuWiring << connect(button, &Clip::clicked, this, [this, n] { chooseCase(n); });
        if (auto *walk = SymbolFactory::childAs<Clip>(m_menu, str(c.walkingOut)))
            m_menuWiring << connect(walk, &Clip::frameEntered, this, [this, n](int f) { onWalkOutFrame(n, f); });
    }
    if (auto *home = SymbolFactory::childAs<Clip>(m_menu, QStringLiteral("btnHome"))) {
        home->setButtonMode(true);
        home->setMouseChildren(false);
        m_menuWiring << connect(home, &Clip::clicked, this,
                                [] { App::getInstance()->changeScreen(ScreenName::Dashboard); });
    }
    for (int n = 1; n <= CaseCount; ++n) {
        changeBtnState(caseButton(n), false);
        setCaption(caseButton(n), QStringLiteral("Start Case"));
    }
    // every case up to the one last played
    for (int n = 1; n <= CaseCount; ++n)
        if (videoNumber >= n)
            changeBtnState(caseButton(n), true);
    const double P = progressTime, L1 = video1TotalTime, L2 = video2TotalTime, L3 = video3TotalTime;
    if (P < L1) {
        changeBtnState(caseButton(1), true);
    } else if (L1 <= P && P < L1 + L2) {
        changeBtnState(caseButton(1), true);
        changeBtnState(caseButton(2), true);
    } else if (P >= L1 + L2) {
        for (int n = 1; n <= CaseCount; ++n)
            changeBtnState(caseButton(n), true);
    }
    // at a menu build only a position past the total finishes case 3
    if (P >= L1)
        setCaption(caseButton(1), QStringLiteral("Review Case"));
    if (P >= L1 + L2)
        setCaption(caseButton(2), QStringLiteral("Review Case"));
    if (P > L1 + L2 + L3)
        setCaption(caseButton(3), QStringLiteral("Review Case"));
    qCDebug(lcActivity).noquote() << QStringLiteral("TIME CHECK > ") + numberText(P) + QStringLiteral(" | ") +
                                         numberText(L1) + QStringLiteral(" | ") + numberText(L2) +
                                         QStringLiteral(" | ") + numberText(L3);
}

void ActivityLoader::openPopUp(int n)
{
    for (int i = 1; i <= CaseCount; ++i) {
        QQuickItem *holder = SymbolFactory::child(m_menu, str(caseInfo(i).popUp));
        auto *anim = SymbolFactory::childAs<Clip>(holder, QStringLiteral("mc_popUp_animation"));
        if (!anim)
            continue;
        if (i == n)
            anim->gotoAndPlay(2);
        else
            anim->gotoAndStop(1);
    }
}

bool ActivityLoader::reached(int n) const
{
    return n <= 1 || progressTime >= caseStart(n) || videoNumber >= n;
}

void ActivityLoader::chooseCase(int n)
{
    Clip *button = caseButton(n);
    if (!button || !button->buttonMode() || !reached(n))
        return;
    // a Confidence question still on screen gives way to the case
    QQuickItem *slide = m_confidence->_questionSlide;
    if (slide && progressTime == 0 && slide->parentItem() == App::getInstance()->clipHolder())
        removeFromLayer(slide);
    const Case &c = caseInfo(n);
    if (auto *walk = SymbolFactory::childAs<Clip>(m_menu, str(c.walkingOut)))
        walk->play();
    if (QQuickItem *idle = SymbolFactory::child(m_menu, str(c.idle)))
        idle->setVisible(false);
    for (int i = 1; i <= CaseCount; ++i)
        changeBtnState(caseButton(i), false);
}

void ActivityLoader::onWalkOutFrame(int n, int frame)
{
    if (frame != caseInfo(n).startFrame)
        return;
    whichButtonClicked = n;
    currentRunningVideoNumber = n;
    pressedOK(n);
}

void ActivityLoader::pressedOK(int n)
{
    auto *app = App::getInstance();
    for (int i = 1; i <= CaseCount; ++i)
        m_flags[i - 1] = storeFlag(i);
    // The menu and its wiring go together.
    for (const auto &c : m_menuWiring)
        disconnect(c);
    m_menuWiring.clear();
    if (m_clock)
        m_clock->stopClock();
    removeFromLayer(m_menu);
    m_menu = nullptr;
    m_topBar = SymbolFactory::create(QStringLiteral("topBar"), app->clipHolder());
    m_progressBar = SymbolFactory::create(QStringLiteral("progressBar"), app->clipHolder());
    viewChartMc = SymbolFactory::childAs<Clip>(m_topBar, QStringLiteral("viewChartMc"));
    if (auto *home = SymbolFactory::childAs<Clip>(m_topBar, QStringLiteral("homeMc"))) {
        home->setButtonMode(true);
        home->setMouseChildren(false);
        connect(home, &Clip::clicked, this, [this] { onHomeClick(); });
    }
    const QString source = sourceFor(n);
    const bool seekPermission = m_flags[n - 1];
    QList<int> *cuePoints = cuePointsFor(n);
    videoNumber = n;
    progressIndicationMc = nullptr;
    for (int i = 1; i <= CaseCount; ++i) {
        auto *strip = SymbolFactory::childAs<Clip>(m_progressBar, str(caseInfo(i).strip));
        if (!strip)
            continue;
        strip->setVisible(i == n);
        if (i == n) {
            strip->gotoAndStop(1);
            progressIndicationMc = strip;
        }
    }
    // Where the stream cannot connect, the case's file kept on the tablet plays in its place.
    QString fallback;
    if (App::getInstance()->isAndroid)
        if (const CaseDownloads *kept = CaseDownloads::current()) {
            const QString local = kept->localFile(str(caseInfo(n).ipadFile));
            if (!local.isEmpty())
                fallback = QUrl::fromLocalFile(local).toString();
        }
    m_player = new videoPlayer(m_session, source, this, seekPermission, cuePoints, fallback);
    m_player->setParent(this);
    // after a return to the menu a case goes on from the furthest point
    if (!isAutoVideoPlay) {
        const double P = progressTime, L1 = video1TotalTime, L2 = video2TotalTime, L3 = video3TotalTime;
        switch (n) {
        case 1: m_player->timeToJump = P > L1 ? 0 : P; break;
        case 2: m_player->timeToJump = P > L1 + L2 ? 0 : P - L1; break;
        default: m_player->timeToJump = P >= L1 + L2 + L3 ? 0 : P - (L1 + L2); break;
        }
        if (std::isnan(m_player->timeToJump))
            m_player->timeToJump = 0;
    }
}

void ActivityLoader::applyDetails(const QJsonObject &details)
{
    progressTime = numberField(details, "Progress");
    video1TotalTime = numberField(details, "Video1_Length");
    video2TotalTime = numberField(details, "Video2_Length");
    video3TotalTime = numberField(details, "Video3_Length");
    const double P = progressTime, L1 = video1TotalTime, L2 = video2TotalTime, L3 = video3TotalTime;
    // a new participant answers the Confidence questions first
    if (P == 0 && !m_confidenceAsked) {
        m_confidenceTimer->start();
        return;
    }
    if (!m_menu)
        return;
    for (int n = 1; n <= CaseCount; ++n) {
        setCaption(caseButton(n), QStringLiteral("Start Case"));
        changeBtnState(caseButton(n), false);
    }
    changeBtnState(caseButton(1), true);
    if (P >= L1)
        changeBtnState(caseButton(2), true);
    if (P >= L1 + L2)
        changeBtnState(caseButton(3), true);
    if (P >= L1)
        setCaption(caseButton(1), QStringLiteral("Review Case"));
    if (P >= L1 + L2)
        setCaption(caseButton(2), QStringLiteral("Review Case"));
    if (P >= L1 + L2 + L3)
        setCaption(caseButton(3), QStringLiteral("Review Case"));
    qCDebug(lcActivity).noquote() << QStringLiteral("TIME CHECK >>> ") + numberText(P) + QStringLiteral(" | ") +
                                         numberText(L1) + QStringLiteral(" | ") + numberText(L2) +
                                         QStringLiteral(" | ") + numberText(L3);
    // resume a case left unfinished, just short of P so that saving starts past it
    const double p = std::trunc(P);
    int resume = 0;
    double jump = 0;
    if (0 < p && p < L1) {
        resume = 1;
        jump = P - 0.01;
    } else if (L1 < p && p < L1 + L2) {
        resume = 2;
        jump = P - L1 - 0.01;
    } else if (L1 + L2 < p && p < L1 + L2 + L3) {
        resume = 3;
        jump = P - (L1 + L2) - 0.01;
    }
    if (!resume)
        return;
    currentRunningVideoNumber = resume;
    pressedOK(resume);
    if (m_player)
        m_player->timeToJump = jump;
}

void ActivityLoader::askConfidence()
{
    m_confidenceAsked = true;
    const QJsonObject body{{QStringLiteral("UserId"), QJsonValue::fromVariant(m_session._profileObj.profileId)},
                           {QStringLiteral("TopicName"), QStringLiteral("Confidence")}};
    m_session._webServiceInstance->callService(
        QVariant(body), Api::getQuestionsByTopic(),
        [this](const ServiceResponse &r) {
            const QJsonArray list = QJsonDocument::fromJson(r.body).object().value(QStringLiteral("QueList")).toArray();
            m_confidence->popup(list, QStringLiteral("Clinical decision point"), QStringLiteral("Confidence"));
            changeBtnState(caseButton(1), true);
        },
        [](const ServiceResponse &) {}, this);
}

void ActivityLoader::updateSeekTimeInDashboard(double seconds)
{
    double a = seconds;
    switch (currentRunningVideoNumber) {
    case 2: a = seconds + video1TotalTime; break;
    case 3: a = seconds + video1TotalTime + video2TotalTime; break;
    default: break;
    }
    if (a > progressTime)
        progressTime = a;
}

void ActivityLoader::onHomeClick(QObject *)
{
    isAutoVideoPlay = false;
    SystemServices::instance()->stopAllSound();
    // the player may still be running its own completion: it goes once that is done
    if (m_player) {
        m_player->removeAllAssets();
        m_player->deleteLater();
        m_player = nullptr;
    }
    removeFromLayer(m_topBar);
    removeFromLayer(m_progressBar);
    m_topBar = nullptr;
    m_progressBar = nullptr;
    buildMenu();
}

void ActivityLoader::saveVideoCompleted()
{
    if (videoNumber >= 1 && videoNumber <= CaseCount)
        DeviceStore::set(str(caseInfo(videoNumber).storeKey), true);
    for (int n = 1; n <= CaseCount; ++n)
        m_flags[n - 1] = storeFlag(n);
    // A flag set on this device opens the next case for taps, drawn as it was, but only
    // once this participant's own position has reached it: flags are the device's.
    if (m_flags[1] && reached(3))
        if (Clip *b = caseButton(3))
            b->setButtonMode(true);
    if (m_flags[0] && reached(2))
        if (Clip *b = caseButton(2))
            b->setButtonMode(true);
}

void ActivityLoader::videoPause()
{
    if (m_player)
        m_player->videoPause();
}

void ActivityLoader::videoPlay()
{
    if (m_player)
        m_player->videoPlay();
}

void ActivityLoader::unload()
{
    m_unloaded = true;
    // The Confidence wait and the clock end with the screen.
    m_confidenceTimer->stop();
    if (m_clock)
        m_clock->stopClock();
    for (const auto &c : m_menuWiring)
        disconnect(c);
    m_menuWiring.clear();
    if (QQuickItem *layer = App::getInstance()->clipHolder())
        for (QQuickItem *c : layer->childItems())
            SymbolFactory::remove(c);
    if (m_player)
        m_player->removeAllAssets();
}
