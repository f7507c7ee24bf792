#include "videoPlayer.h"
#include "shell/CourseSession.h"
#include "ActivityLoader.h"
#include "ProgressLedger.h"
#include "QuestionSlideContainer.h"
#include "shell/DialogManager.h"
#include "shell/ServiceNotices.h"
#include "net/Endpoints.h"
#include "net/GameDataService.h"
#include "platform/AppSettings.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "platform/TimeSource.h"
#include "shell/AppEvent.h"
#include "shell/Mavrin_Activity_MobileApp.h"
#include "shell/ScreenNames.h"
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <algorithm>

// Debug lines (the marker's holds, the stream's reports) with solvane.activity.player.debug=true.
Q_LOGGING_CATEGORY(lcPlayer, "solvane.activity.player", QtInfoMsg)

namespace {
using App = Mavrin_Activity_MobileApp;

constexpr int kProgressMs = 1000;
constexpr int kHideMs = 5000;
constexpr int kResumeWaitMs = 500;
constexpr double kBufferSeconds = 4;

struct Placement {
    QPointF mask, playPause;
    qreal barX, barY, markerY, playedY;
    QPointF buffer;
};
const Placement kIpad{{12, 47}, {396, 561}, 423, 565, 574.5, 578, {}};
const Placement kAndroid{{20, 47}, {518, 561}, 545, 565, 574.5, 578, {564, 650}};
// A held marker let go within this many pixels of where it was pressed was tapped,
// not dragged: it goes back and the video plays on where it was.
constexpr qreal kTapSlop = 4;
}

int videoPlayer::unconfirmedProgress(CourseSession &session)
{
    ProgressLedger *l = ProgressLedger::of(session);
    return l ? int(l->unconfirmed()) : -1;
}

QRectF videoPlayer::videoViewport(bool android)
{
    // Both profiles keep the header's first row (the information pages) in view above
    // the picture, which covers the second row whole. The Android stream is scaled to
    // 1240 wide to fit between that row and the case strip, keeping its 1280 x 700
    // proportions.
    return android ? QRectF(20, 47, 1240, 1240.0 * 700 / 1280) : QRectF(12, 47, 1000, 650);
}

videoPlayer::videoPlayer(CourseSession &session, const QString &source, ActivityLoader *screen, bool seekPermission,
                         QList<int> *cuePoints, const QString &fallback)
    : QObject(screen), m_source(source), m_fallback(fallback), m_session(session), m_screen(screen), m_seekPermission(seekPermission), m_cuePoints(cuePoints),
      m_android(App::getInstance()->isAndroid), m_playback(m_android, cuePoints)
{
    m_case = screen ? screen->videoNumber : 0;
    m_progressTimer = new AppTimer(kProgressMs, false, this);
    connect(m_progressTimer, &AppTimer::timeout, this, &videoPlayer::saveProgress);
    m_hideTimer = new AppTimer(kHideMs, true, this);
    connect(m_hideTimer, &AppTimer::timeout, this, [this] { run(m_playback.hideTimeout()); });
    // the chart control stays hidden while a case plays
    if (screen && screen->viewChartMc) {
        screen->viewChartMc->gotoAndStop(1);
        screen->viewChartMc->setVisible(false);
    }
    // Made before the stream can report anything.
    m_questions = new QuestionSlideContainer(m_session, this);
    openConnection(m_android ? AppSettings::current().streamUrl : QString());
    if (screen && screen->progressIndicationMc)
        screen->progressIndicationMc->gotoAndStop(1);
    m_hideTimer->start();
    if (ProgressLedger *l = ProgressLedger::of(m_session)) {
        l->playerStarted();
        m_ledger = l;
    }
}

videoPlayer::~videoPlayer()
{
    if (!m_tornDown)
        removeAllAssets();
}

void videoPlayer::openConnection(const QString &url)
{
    m_connection = MediaFactory::current()->createConnection(this);
    connect(m_connection, &StreamConnection::statusReport, this, [this](ConnectionStatus status) {
        if (status == ConnectionStatus::Failed && !m_tornDown && !m_stream) {
            qCWarning(lcPlayer) << "the streaming connection was refused";
            if (!m_fallback.isEmpty()) {
                fallBack();
                return;
            }
        }
        run(m_playback.connection(status));
    });
    // A stream starts when the server accepts the connection; progressive files at once.
    // Until the server answers, the participant sees that something is under way, not a black stage.
    if (m_android)
        App::getInstance()->setLoadingVisibility(true);
    m_connection->connectTo(url);
    run(m_playback.opened());
}

// The stream's server cannot be reached: the kept file plays instead (its captions are in
// the picture), through a progressive connection that reports connected as the stream's would.
void videoPlayer::fallBack()
{
    qCInfo(lcPlayer) << "playing the case's file kept on the tablet";
    if (StreamConnection *old = m_connection) {
        disconnect(old, nullptr, this, nullptr);
        old->close();
        old->deleteLater();
    }
    m_source = m_fallback;
    m_fallback.clear();
    m_fellBack = true;
    openConnection(QString());
}

void videoPlayer::run(const PlaybackCommands &commands)
{
    using K = PlaybackCommand;
    auto *app = App::getInstance();
    for (const PlaybackCommand &c : commands) {
        if (m_tornDown)
            return;
        switch (c.kind) {
        case K::StartStream: buildStream(); break;
        case K::Seek:
            if (m_stream)
                m_stream->seek(c.value);
            break;
        case K::Pause:
            if (m_stream)
                m_stream->pause();
            break;
        case K::Resume:
            if (m_stream)
                m_stream->resume();
            break;
        case K::CloseStream:
            if (m_stream)
                m_stream->close();
            m_stream = nullptr;
            break;
        case K::FetchQuestions: fetchQuestions(c.index); break;
        case K::ShowQuestions:
            m_questions->addEventListener(AppEvent::CONTINUE_VIDEO, this,
                                          [this](const AppEvent &) { run(m_playback.questionsDone()); });
            m_questions->popup(m_arrived, QStringLiteral("Clinical decision point"), QStringLiteral("questions"));
            m_arrived = {};
            break;
        case K::ShowControls: setControlsVisible(true); break;
        case K::HideControls: setControlsVisible(false); break;
        case K::RestartHideTimer:
            if (m_hideTimer)
                m_hideTimer->start();
            break;
        case K::StartSaving:
            if (m_progressTimer && !m_progressTimer->isActive())
                m_progressTimer->start();
            break;
        case K::StopSaving:
            if (m_progressTimer)
                m_progressTimer->stop();
            break;
        case K::FollowTicks: subscribe(); break;
        case K::StopTicks: unsubscribe(); break;
        case K::ShowLoading: app->setLoadingVisibility(true); break;
        case K::HideLoading: app->setLoadingVisibility(false); break;
        case K::ShowPlay:
        case K::ShowPause:
            if (m_playMc)
                m_playMc->setVisible(c.kind == K::ShowPlay);
            if (m_pauseMc)
                m_pauseMc->setVisible(c.kind == K::ShowPause);
            break;
        case K::MakeBuffer:
            if (!m_buffer) {
                m_buffer = addToLayer(QStringLiteral("videoBuffer"));
                if (m_buffer) {
                    m_buffer->setPosition(kAndroid.buffer);
                    m_buffer->setVisible(false);
                }
            }
            break;
        case K::ShowBuffer:
        case K::HideBuffer:
            if (m_buffer)
                m_buffer->setVisible(c.kind == K::ShowBuffer);
            break;
        case K::PlaceMarker: placeMarker(c.value); break;
        case K::ShowTime:
            if (m_screen)
                m_screen->updateSeekTimeInDashboard(c.value);
            break;
        case K::ReturnMarker:
            if (m_marker)
                m_marker->setX(m_pressX);
            break;
        case K::WaitToJump:
            TimeSource::callLater(kResumeWaitMs, this, [this] {
                double used = 0;
                run(m_playback.jumpDue(m_tornDown ? 0 : timeToJump, &used));
                if (used != 0)
                    timeToJump = 0;
            });
            break;
        case K::ResetChart:
            if (m_screen && m_screen->viewChartMc)
                m_screen->viewChartMc->gotoAndStop(1);
            break;
        case K::Complete: completion(); return;
        case K::Unplayable: showFailure(); break;
        }
    }
}

// Nothing will play: the participant is told once; the top bar's home control stays the
// way back to the waiting room.
void videoPlayer::showFailure()
{
    App::getInstance()->setLoadingVisibility(false);
    // One dialog at a time: this one says what the network problem meant for the case.
    const bool offline = ServiceNotices::networkProblemDialog() != nullptr;
    if (SingleButtonMessageDialog *network = ServiceNotices::networkProblemDialog())
        network->pressOk();
    m_failureDialog = DialogManager::createDialogWithSingleButton(
        QStringLiteral("Case Video"), offline ? UnplayableOfflineMessage : UnplayableMessage, QStringLiteral("Ok"));
}

QQuickItem *videoPlayer::addToLayer(const QString &symbol)
{
    return SymbolFactory::create(symbol, App::getInstance()->clipHolder());
}

// A control drawn smaller than a finger takes presses in its art's "hitArea" child.
static void useHitArea(QQuickItem *control)
{
    if (QQuickItem *area = SymbolFactory::child(control, QStringLiteral("hitArea")))
        control->setContainmentMask(area);
}

void videoPlayer::buildStream()
{
    if (!m_connection)
        return;
    const Placement &at = m_android ? kAndroid : kIpad;
    m_stream = m_connection->createStream();
    connect(m_stream, &VideoStream::metaData, this, [this](double d) { m_playback.setDuration(d); });
    connect(m_stream, &VideoStream::statusReport, this, [this](StreamStatus status) {
        if (m_tornDown)
            return;
        qCDebug(lcPlayer) << "stream" << statusName(status) << "at" << (m_stream ? m_stream->time() : -1.0)
                          << "marker held" << m_playback.markerHeld();
        if (status == StreamStatus::NotFound || status == StreamStatus::Failed)
            qCWarning(lcPlayer) << "the case video cannot be played:" << statusName(status);
        run(m_playback.status(status, m_stream ? m_stream->time() : 0));
    });
    m_stream->attachToPlane(videoViewport(m_android));
    m_stream->setBufferTime(kBufferSeconds);
    if (m_screen) {
        const double lengths[] = {m_screen->video1TotalTime, m_screen->video2TotalTime, m_screen->video3TotalTime};
        if (m_case >= 1 && m_case <= 3 && lengths[m_case - 1] > 0)
            m_stream->setFallbackDuration(lengths[m_case - 1]);
    }
    m_stream->play(m_source);
    m_mask = qobject_cast<Clip *>(addToLayer(QStringLiteral("videoMask")));
    if (m_mask) {
        m_mask->setPosition(at.mask);
        m_mask->setSize(videoViewport(m_android).size());
        m_mask->setButtonMode(true);
        connect(m_mask, &Clip::clicked, this, [this] { run(m_playback.tapPicture()); });
    }
    m_playPause = qobject_cast<Clip *>(addToLayer(QStringLiteral("PlayPauseButton")));
    if (m_playPause) {
        m_playPause->setPosition(at.playPause);
        m_playMc = SymbolFactory::childAs<Clip>(m_playPause, QStringLiteral("play_mc"));
        m_pauseMc = SymbolFactory::childAs<Clip>(m_playPause, QStringLiteral("pause_mc"));
        for (Clip *part : {m_playMc.data(), m_pauseMc.data()}) {
            if (!part)
                continue;
            part->setButtonMode(true);
            part->setMouseChildren(false);
            useHitArea(part);
            connect(part, &Clip::clicked, this, [this] { run(m_playback.tapPlayPause()); });
        }
    }
    m_bar = qobject_cast<Clip *>(addToLayer(QStringLiteral("PlaybarMc")));
    m_played = addToLayer(QStringLiteral("vProgressBar"));
    m_marker = qobject_cast<Clip *>(addToLayer(QStringLiteral("ProgressBullet")));
    if (m_bar)
        m_bar->setPosition(QPointF(at.barX, at.barY));
    if (m_played) {
        m_played->setPosition(QPointF(at.barX, at.playedY));
        m_played->setWidth(0.1);
    }
    if (m_marker) {
        m_marker->setPosition(QPointF(at.barX, at.markerY));
        // Its finger-sized hit area stops at the bar's left end, short of play/pause.
        m_marker->setProperty("reachFrom", at.barX);
    }
    if (m_seekPermission) {
        if (m_bar) {
            m_bar->setButtonMode(true);
            m_bar->setMouseChildren(false);
            useHitArea(m_bar);
            connect(m_bar, &Clip::releasedAt, this, [this](QPointF p) {
                if (m_bar && m_bar->contains(p))
                    onBarTap(p);
            });
        }
        if (m_marker) {
            m_marker->setButtonMode(true);
            m_marker->setMouseChildren(false);
            useHitArea(m_marker);
            connect(m_marker, &Clip::pressedAt, this, &videoPlayer::onMarkerPress);
            connect(m_marker, &Clip::draggedAt, this, &videoPlayer::onMarkerMove);
            // The marker keeps the pointer while held, so a release anywhere reaches it.
            connect(m_marker, &Clip::releasedAt, this, [this](QPointF) { onMarkerRelease(); });
        }
    } else {
        if (m_marker)
            m_marker->setY(-5000);
        if (m_bar)
            m_bar->setButtonMode(false);
    }
}

void videoPlayer::subscribe()
{
    if (m_frames || !m_screen)
        return;
    m_frames = m_screen->subscribeFrames(this, [this] { frameTick(); });
}

void videoPlayer::unsubscribe()
{
    if (m_frames)
        disconnect(m_frames);
    m_frames = {};
}

double videoPlayer::activityPosition(double t) const
{
    if (!m_screen)
        return t;
    switch (m_case) {
    case 2: return t + m_screen->video1TotalTime;
    case 3: return t + m_screen->video1TotalTime + m_screen->video2TotalTime;
    default: return t;
    }
}

void videoPlayer::frameTick()
{
    if (!m_frames || !m_stream)
        return;
    run(m_playback.tick(m_stream->time()));
}

void videoPlayer::placeMarker(double f)
{
    if (!m_marker || !m_bar || !std::isfinite(f))
        return;
    const qreal W = m_bar->width() * m_bar->scale();
    const qreal X = m_bar->x();
    const qreal m = m_marker->width();
    // The same line on both profiles, so the marker stays on the bar and never over
    // the play/pause button; a release maps back through the same line.
    const qreal markerX = X + (W - 10) * f + m / 2;
    const qreal playedWidth = markerX - X;
    if (markerX == 0)
        return;
    m_marker->setX(markerX);
    if (m_played)
        m_played->setWidth(std::max<qreal>(0.1, playedWidth));
}

void videoPlayer::fetchQuestions(int index)
{
    const QString topic = QStringLiteral("V%1_C%2").arg(m_case).arg(index + 1);
    const QJsonObject body{{QStringLiteral("UserId"), QJsonValue::fromVariant(m_session._profileObj.id)},
                           {QStringLiteral("TopicName"), topic}};
    m_session._webServiceInstance->callService(
        QVariant(body), Api::getQuestionsByTopic(),
        [this](const ServiceResponse &r) {
            onQuestions(QJsonDocument::fromJson(r.body).object().value(QStringLiteral("QueList")).toArray());
        },
        [this](const ServiceResponse &) { run(m_playback.questionsMissing()); }, this,
        [this] { run(m_playback.questionsMissing()); });
}

void videoPlayer::onQuestions(const QJsonArray &questions)
{
    m_arrived = questions;
    run(m_playback.questionsArrived());
    m_arrived = {};
}

void videoPlayer::saveProgress()
{
    if (!m_stream || !m_screen)
        return;
    const double a = activityPosition(m_stream->time());
    // only at the furthest point: a participant who sought back re-watches unsaved
    // A furthest position the server has not confirmed goes out again instead.
    ProgressLedger *ledger = ProgressLedger::of(m_session);
    if (!ledger)
        return;
    if (a >= m_screen->progressTime)
        ledger->send(qint64(std::floor(a + 0.5)));
    else if (ledger->unconfirmed() >= 0)
        ledger->send(ledger->unconfirmed());
}

// The last periodic save rounds down up to a second short of the end, so a finished
// case would reopen in its last second: its end goes out through the same ledger.
void videoPlayer::saveCaseEnd()
{
    if (!m_screen)
        return;
    const double lengths[] = {m_screen->video1TotalTime, m_screen->video2TotalTime, m_screen->video3TotalTime};
    if (m_case < 1 || m_case > 3 || !(lengths[m_case - 1] > 0))
        return;
    const double end = activityPosition(lengths[m_case - 1]);
    // The playhead may have run into the last second past the end; further on, the
    // position lies in a later case (a review) or was saved past the end already.
    if (!(m_screen->progressTime < end + 1))
        return;
    m_screen->progressTime = std::max(m_screen->progressTime, end);
    if (ProgressLedger *ledger = ProgressLedger::of(m_session))
        ledger->send(qint64(std::floor(end + 0.5)));
}

void videoPlayer::setControlsVisible(bool show)
{
    for (QQuickItem *c : {static_cast<QQuickItem *>(m_marker.data()), static_cast<QQuickItem *>(m_bar.data()),
                          m_played.data(), static_cast<QQuickItem *>(m_playPause.data())})
        if (c)
            c->setVisible(show);
}

bool videoPlayer::controlsShown() const { return m_playPause && m_playPause->isVisible(); }

bool videoPlayer::progressTimerRunning() const { return m_progressTimer && m_progressTimer->isActive(); }
bool videoPlayer::hideTimerRunning() const { return m_hideTimer && m_hideTimer->isActive(); }
int videoPlayer::hideTimerRemaining() const { return m_hideTimer ? m_hideTimer->remainingTime() : -1; }

void videoPlayer::onBarTap(QPointF local)
{
    // Without a stream (closed early, or unplayable) there is nothing to wait for.
    if (!m_bar)
        return;
    // The marker comes to rest centred under the finger.
    const qreal W = m_bar->width() * m_bar->scale();
    const qreal m = m_marker ? m_marker->width() : 10;
    const double f = std::clamp((local.x() * m_bar->scale() - m) / (W - 10), 0.0, 1.0);
    run(m_playback.tapBar(f));
}

void videoPlayer::onMarkerPress(QPointF local)
{
    if (!m_marker)
        return;
    m_grabOffset = local.x();
    m_pressX = m_marker->x();
    qCDebug(lcPlayer) << "marker pressed at" << m_pressX;
    run(m_playback.pressMarker());
}

void videoPlayer::onMarkerMove(QPointF local)
{
    if (!m_playback.markerHeld() || !m_marker || !m_bar)
        return;
    const qreal X = m_bar->x();
    const qreal W = m_bar->width() * m_bar->scale();
    const qreal m = m_marker->width();
    const qreal x = m_marker->mapToItem(m_marker->parentItem(), local).x() - m_grabOffset;
    m_marker->setX(std::clamp(x, X + m / 2, X + W - m / 2));
}

void videoPlayer::onMarkerRelease()
{
    if (!m_playback.markerHeld() || !m_marker || !m_bar)
        return;
    qCDebug(lcPlayer) << "marker let go at" << m_marker->x() << "pressed at" << m_pressX;
    // Let go in place it was tapped: no seek. Otherwise the video goes where the marker
    // was dropped, through the inverse of the marker's placement.
    const bool moved = std::abs(m_marker->x() - m_pressX) >= kTapSlop;
    const qreal X = m_bar->x();
    const qreal W = m_bar->width() * m_bar->scale();
    const qreal m = m_marker->width();
    const double f = std::clamp((m_marker->x() - X - m / 2) / (W - 10), 0.0, 1.0);
    run(m_playback.releaseMarker(f, moved));
}

void videoPlayer::completion()
{
    if (m_tornDown)
        return;
    QPointer<ActivityLoader> screen = m_screen;
    const int finishedCase = m_case;
    if (screen && screen->progressIndicationMc)
        screen->progressIndicationMc->gotoAndStop(1);
    if (!screen)
        return;
    saveCaseEnd();
    // the screen tears this player down and shows the menu again
    screen->onHomeClick(nullptr);
    if (screen)
        screen->saveVideoCompleted();
    // the screen outlives this player: the answer goes to it
    if (screen && finishedCase == 3) {
        const QJsonObject body{{QStringLiteral("UserId"), QJsonValue::fromVariant(m_session._profileObj.id)}};
        m_session._webServiceInstance->callService(
            QVariant(body), Api::getURL(),
            [](const ServiceResponse &r) {
                // Kept on the tablet: the summary comes from the server, the dashboard says what waits.
                App::getInstance()->changeScreen(r.kept ? ScreenName::Dashboard : ScreenName::PersonalizedEducation);
            },
            [](const ServiceResponse &) {}, screen.data());
    }
}

void videoPlayer::videoPause() { run(m_playback.screenPaused()); }

void videoPlayer::videoPlay() { run(m_playback.screenResumed()); }

void videoPlayer::removeAllAssets()
{
    if (m_tornDown)
        return;
    m_tornDown = true;
    m_playback.tearDown();
    // Leaving the case: a furthest position the server has not confirmed goes out now,
    // and again after the next screen's requests while it stays unconfirmed.
    if (m_ledger)
        m_ledger->playerEnded();
    if (ProgressLedger *ledger = ProgressLedger::of(m_session)) {
        if (ledger->unconfirmed() >= 0) {
            const qint64 furthest = m_screen ? qint64(std::floor(m_screen->progressTime + 0.5)) : 0;
            ledger->send(furthest);
        }
    }
    if (m_stream) {
        m_stream->close();
        m_stream->deleteLater();
    }
    m_stream = nullptr;
    if (m_connection)
        m_connection->close();
    unsubscribe();
    for (AppTimer **t : {&m_progressTimer, &m_hideTimer}) {
        if (*t) {
            (*t)->stop();
            (*t)->deleteLater();
            *t = nullptr;
        }
    }
    for (QQuickItem *c : {static_cast<QQuickItem *>(m_playPause.data()), static_cast<QQuickItem *>(m_bar.data()),
                          m_played.data(), static_cast<QQuickItem *>(m_marker.data()),
                          static_cast<QQuickItem *>(m_mask.data()), m_buffer.data()})
        if (c && c->parentItem())
            SymbolFactory::remove(c);
    if (m_screen && m_screen->viewChartMc) {
        m_screen->viewChartMc->setButtonMode(false);
        m_screen->viewChartMc->setEnabled(false);
    }
    m_questions->removeEventListener(AppEvent::CONTINUE_VIDEO, this);
    m_questions->fadeOutQuestionSlideNoCheck();
}
