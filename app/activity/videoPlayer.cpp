#include "videoPlayer.h"
#include "ActivityLoader.h"
#include "ProgressLedger.h"
#include "QuestionSlideContainer.h"
#include "shell/DialogManager.h"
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

// Whole-second part, as the rules count seconds.
int wholeSecond(double t) { return std::isfinite(t) ? int(std::floor(t)) : -1; }
}

int videoPlayer::unconfirmedProgress()
{
    ProgressLedger *l = ProgressLedger::of(App::_webServiceInstance);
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

videoPlayer::videoPlayer(const QString &source, ActivityLoader *screen, bool seekPermission, QList<int> *cuePoints)
    : QObject(screen), m_source(source), m_screen(screen), m_seekPermission(seekPermission), m_cuePoints(cuePoints)
{
    auto *app = App::getInstance();
    m_android = app->isAndroid;
    m_case = screen ? screen->videoNumber : 0;
    m_progressTimer = new AppTimer(kProgressMs, false, this);
    connect(m_progressTimer, &AppTimer::timeout, this, &videoPlayer::saveProgress);
    m_hideTimer = new AppTimer(kHideMs, true, this);
    // A held marker stays: hidden, it would lose the finger and its release.
    connect(m_hideTimer, &AppTimer::timeout, this, [this] {
        if (!m_markerHeld)
            showControls(false);
    });
    // the chart control stays hidden while a case plays
    if (screen && screen->viewChartMc) {
        screen->viewChartMc->gotoAndStop(1);
        screen->viewChartMc->setVisible(false);
    }
    // Made before the stream can report anything.
    m_questions = new QuestionSlideContainer(this);
    openConnection();
    if (screen && screen->progressIndicationMc)
        screen->progressIndicationMc->gotoAndStop(1);
    m_hideTimer->start();
    if (ProgressLedger *l = ProgressLedger::of(App::_webServiceInstance)) {
        l->playerStarted();
        m_ledger = l;
    }
}

videoPlayer::~videoPlayer()
{
    if (!m_tornDown)
        removeAllAssets();
}

void videoPlayer::openConnection()
{
    m_connection = MediaFactory::current()->createConnection(this);
    connect(m_connection, &StreamConnection::statusReport, this, &videoPlayer::onConnection);
    if (m_android) {
        // The stream starts when the server accepts the connection.
        m_connection->connectTo(AppSettings::current().streamUrl);
    } else {
        m_connection->connectTo(QString());
        startStream();
    }
}

void videoPlayer::onConnection(ConnectionStatus status)
{
    if (m_tornDown)
        return;
    if (status == ConnectionStatus::Success && m_android) {
        startStream();
    } else if (status == ConnectionStatus::Failed && !m_streamStarted) {
        qCWarning(lcPlayer) << "the streaming connection was refused";
        unplayable();
    }
}

// Nothing will play: the indicator goes and the participant is told once; the top
// bar's home control stays the way back to the waiting room.
void videoPlayer::unplayable()
{
    if (m_tornDown || m_unplayable)
        return;
    m_unplayable = true;
    if (m_progressTimer)
        m_progressTimer->stop();
    if (m_stream) {
        m_stream->close();
        m_stream = nullptr;
    }
    App::getInstance()->setLoadingVisibility(false);
    m_failureDialog = DialogManager::createDialogWithSingleButton(QStringLiteral("Case Video"), UnplayableMessage,
                                                                  QStringLiteral("Ok"));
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

void videoPlayer::startStream()
{
    if (m_streamStarted || m_tornDown || m_unplayable || !m_connection)
        return;
    m_streamStarted = true;
    auto *app = App::getInstance();
    const Placement &at = m_android ? kAndroid : kIpad;
    m_stream = m_connection->createStream();
    connect(m_stream, &VideoStream::metaData, this, [this](double d) { m_duration = d; });
    connect(m_stream, &VideoStream::statusReport, this, &videoPlayer::onStatus);
    m_stream->attachToPlane(videoViewport(m_android));
    m_stream->setBufferTime(kBufferSeconds);
    if (m_screen) {
        const double lengths[] = {m_screen->video1TotalTime, m_screen->video2TotalTime, m_screen->video3TotalTime};
        if (m_case >= 1 && m_case <= 3 && lengths[m_case - 1] > 0)
            m_stream->setFallbackDuration(lengths[m_case - 1]);
    }
    m_stream->play(m_source);
    if (!m_progressTimer->isActive())
        m_progressTimer->start();
    app->setLoadingVisibility(true);
    m_mask = qobject_cast<Clip *>(addToLayer(QStringLiteral("videoMask")));
    if (m_mask) {
        m_mask->setPosition(at.mask);
        m_mask->setSize(videoViewport(m_android).size());
        m_mask->setButtonMode(true);
        connect(m_mask, &Clip::clicked, this, [this] {
            showControls(true);
            restartHideTimer();
        });
    }
    subscribe();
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
            connect(part, &Clip::clicked, this, &videoPlayer::togglePlayPause);
        }
        if (m_playMc)
            m_playMc->setVisible(false);
        if (m_pauseMc)
            m_pauseMc->setVisible(true);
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
    const double t = m_stream->time();
    if (!m_dragging)
        placeMarker(t / m_duration);
    if (m_screen)
        m_screen->updateSeekTimeInDashboard(t);
    m_currentSecond = wholeSecond(t);
    // the stream has no stop report to trust: the end is the duration's last second
    if (m_android && m_duration > 0 && m_currentSecond == wholeSecond(m_duration)) {
        completion();
        return;
    }
    if (m_currentSecond == 1)
        App::getInstance()->setLoadingVisibility(false);
    // at most one decision point per tick, each once per opening of the screen
    if (!m_cuePoints)
        return;
    // The entry is used up when its questions arrive.
    if (m_decision != Decision::None)
        return;
    for (int i = 0; i < m_cuePoints->size(); ++i) {
        if (m_cuePoints->at(i) == m_currentSecond) {
            fireDecisionPoint(i, t);
            return;
        }
    }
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

void videoPlayer::fireDecisionPoint(int index, double playhead)
{
    const QString topic = QStringLiteral("V%1_C%2").arg(m_case).arg(index + 1);
    // the questions come up two seconds on, over a still picture
    m_stream->seek(playhead + 2);
    m_stream->pause();
    m_progressTimer->stop();
    m_decisionIndex = index;
    fetchQuestions();
    unsubscribe();
    showControls(false);
    restartHideTimer();
}

void videoPlayer::fetchQuestions()
{
    if (m_decisionIndex < 0)
        return;
    m_decision = Decision::Fetching;
    const QString topic = QStringLiteral("V%1_C%2").arg(m_case).arg(m_decisionIndex + 1);
    const QJsonObject body{{QStringLiteral("UserId"), QJsonValue::fromVariant(App::_profileObj.id)},
                           {QStringLiteral("TopicName"), topic}};
    App::_webServiceInstance->callService(
        QVariant(body), Api::getQuestionsByTopic(),
        [this](const ServiceResponse &r) {
            onQuestions(QJsonDocument::fromJson(r.body).object().value(QStringLiteral("QueList")).toArray());
        },
        [this](const ServiceResponse &) { onQuestionsMissing(); }, this, [this] { onQuestionsMissing(); });
}

// The questions did not come: the case waits paused at the decision point, showing
// play, which asks for them again; nothing covers that control.
void videoPlayer::onQuestionsMissing()
{
    if (m_tornDown || m_decision != Decision::Fetching)
        return;
    m_decision = Decision::Failed;
    App::getInstance()->setLoadingVisibility(false);
    if (m_pauseMc)
        m_pauseMc->setVisible(false);
    if (m_playMc)
        m_playMc->setVisible(true);
    showControls(true);
    restartHideTimer();
}

// A seek while the questions are missing leaves the decision point unused: the case
// plays on from there as usual and the point comes up again when it is reached.
void videoPlayer::dropFailedDecisionPoint()
{
    if (m_decision != Decision::Failed)
        return;
    m_decision = Decision::None;
    m_decisionIndex = -1;
}

void videoPlayer::onQuestions(const QJsonArray &questions)
{
    if (m_tornDown || m_decision == Decision::None)
        return;
    m_decision = Decision::Asking;
    if (m_cuePoints && m_decisionIndex >= 0 && m_decisionIndex < m_cuePoints->size())
        (*m_cuePoints)[m_decisionIndex] = -2;
    m_questions->addEventListener(AppEvent::CONTINUE_VIDEO, this, [this](const AppEvent &e) { onContinueVideo(e); });
    m_questions->popup(questions, QStringLiteral("Clinical decision point"), QStringLiteral("questions"));
}

void videoPlayer::onContinueVideo(const AppEvent &)
{
    if (m_tornDown || !m_stream)
        return;
    m_decision = Decision::None;
    m_decisionIndex = -1;
    // on two seconds after the decision point; the controls wait for a tap
    m_stream->resume();
    if (!m_progressTimer->isActive())
        m_progressTimer->start();
    subscribe();
    if (m_pauseMc)
        m_pauseMc->setVisible(true);
    if (m_playMc)
        m_playMc->setVisible(false);
}

void videoPlayer::saveProgress()
{
    if (!m_stream || !m_screen)
        return;
    const double a = activityPosition(m_stream->time());
    // only at the furthest point: a participant who sought back re-watches unsaved
    // A furthest position the server has not confirmed goes out again instead.
    ProgressLedger *ledger = ProgressLedger::of(App::_webServiceInstance);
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
    if (ProgressLedger *ledger = ProgressLedger::of(App::_webServiceInstance))
        ledger->send(qint64(std::floor(end + 0.5)));
}

void videoPlayer::showControls(bool show)
{
    // Hidden (a decision point), the marker loses the finger and never hears its
    // release: the hold ends here, without a seek, and the marker follows the video.
    if (!show && m_markerHeld) {
        m_markerHeld = false;
        m_dragging = false;
    }
    for (QQuickItem *c : {static_cast<QQuickItem *>(m_marker.data()), static_cast<QQuickItem *>(m_bar.data()),
                          m_played.data(), static_cast<QQuickItem *>(m_playPause.data())})
        if (c)
            c->setVisible(show);
}

bool videoPlayer::controlsShown() const { return m_playPause && m_playPause->isVisible(); }

void videoPlayer::restartHideTimer()
{
    if (m_hideTimer)
        m_hideTimer->start();
}

bool videoPlayer::progressTimerRunning() const { return m_progressTimer && m_progressTimer->isActive(); }
bool videoPlayer::hideTimerRunning() const { return m_hideTimer && m_hideTimer->isActive(); }
int videoPlayer::hideTimerRemaining() const { return m_hideTimer ? m_hideTimer->remainingTime() : -1; }

void videoPlayer::togglePlayPause()
{
    showControls(true);
    restartHideTimer();
    if (!m_stream)
        return;
    const bool playing = m_pauseMc && m_pauseMc->isVisible();
    if (!playing && m_decision == Decision::Failed) {
        // Still at the decision point: play asks for its questions again.
        fetchQuestions();
        return;
    }
    if (!playing && m_decision == Decision::Fetching)
        return;
    if (playing) {
        m_stream->pause();
        m_progressTimer->stop();
    } else {
        m_stream->resume();
        if (!m_progressTimer->isActive())
            m_progressTimer->start();
        // Frame ticks go on with the video unless a decision point holds them.
        if (m_decision == Decision::None)
            subscribe();
    }
    if (m_playMc)
        m_playMc->setVisible(playing);
    if (m_pauseMc)
        m_pauseMc->setVisible(!playing);
}

void videoPlayer::seekTo(double seconds)
{
    if (m_stream)
        m_stream->seek(seconds);
}

void videoPlayer::onBarTap(QPointF local)
{
    // Without a stream (closed early, or unplayable) there is nothing to wait for.
    if (!m_bar || !m_stream)
        return;
    App::getInstance()->setLoadingVisibility(true);
    dropFailedDecisionPoint();
    // The marker comes to rest centred under the finger.
    const qreal W = m_bar->width() * m_bar->scale();
    const qreal m = m_marker ? m_marker->width() : 10;
    const double f = std::clamp((local.x() * m_bar->scale() - m) / (W - 10), 0.0, 1.0);
    seekTo(m_duration * f);
    showControls(true);
    restartHideTimer();
}

void videoPlayer::onMarkerPress(QPointF local)
{
    if (!m_marker)
        return;
    m_markerHeld = true;
    m_dragging = true;
    m_grabOffset = local.x();
    m_pressX = m_marker->x();
    qCDebug(lcPlayer) << "marker pressed at" << m_pressX;
    showControls(true);
    restartHideTimer();
}

void videoPlayer::onMarkerMove(QPointF local)
{
    if (!m_markerHeld || !m_marker || !m_bar)
        return;
    const qreal X = m_bar->x();
    const qreal W = m_bar->width() * m_bar->scale();
    const qreal m = m_marker->width();
    const qreal x = m_marker->mapToItem(m_marker->parentItem(), local).x() - m_grabOffset;
    m_marker->setX(std::clamp(x, X + m / 2, X + W - m / 2));
}

void videoPlayer::onMarkerRelease()
{
    if (!m_markerHeld || !m_marker || !m_bar)
        return;
    m_markerHeld = false;
    qCDebug(lcPlayer) << "marker let go at" << m_marker->x() << "pressed at" << m_pressX;
    showControls(true);
    restartHideTimer();
    if (std::abs(m_marker->x() - m_pressX) < kTapSlop) {
        // Pressed and let go in place: no seek, and the marker follows the video again.
        m_marker->setX(m_pressX);
        m_dragging = false;
        return;
    }
    if (!m_stream) {
        m_dragging = false;
        return;
    }
    App::getInstance()->setLoadingVisibility(true);
    dropFailedDecisionPoint();
    const qreal X = m_bar->x();
    const qreal W = m_bar->width() * m_bar->scale();
    const qreal m = m_marker->width();
    // The inverse of the marker's placement: the video goes where the marker was dropped.
    const double f = std::clamp((m_marker->x() - X - m / 2) / (W - 10), 0.0, 1.0);
    const double target = m_duration * f;
    seekTo(target);
    m_currentSecond = wholeSecond(target);
    // The marker stays where it was dropped until the buffer is full again.
}

void videoPlayer::onStatus(StreamStatus status)
{
    if (m_tornDown)
        return;
    qCDebug(lcPlayer) << "stream" << statusName(status) << "at" << (m_stream ? m_stream->time() : -1.0)
                      << "marker held" << m_markerHeld;
    auto *app = App::getInstance();
    switch (status) {
    case StreamStatus::PlayStart:
        if (m_android && !m_buffer) {
            m_buffer = addToLayer(QStringLiteral("videoBuffer"));
            if (m_buffer) {
                m_buffer->setPosition(kAndroid.buffer);
                m_buffer->setVisible(false);
            }
        }
        TimeSource::callLater(kResumeWaitMs, this, [this] {
            if (m_tornDown || !m_stream || timeToJump == 0)
                return;
            m_stream->pause();
            m_stream->seek(timeToJump);
            m_currentSecond = wholeSecond(timeToJump);
            m_stream->resume();
            timeToJump = 0;
        });
        break;
    case StreamStatus::BufferEmpty:
        showControls(true);
        restartHideTimer();
        if (m_buffer)
            m_buffer->setVisible(true);
        break;
    case StreamStatus::BufferFull:
        app->setLoadingVisibility(false);
        // The refill ends the wait of a dropped marker, never a hold: a late one (an
        // earlier seek, a resume) would hand the held marker back to the frame ticks.
        if (!m_markerHeld)
            m_dragging = false;
        if (m_buffer)
            m_buffer->setVisible(false);
        break;
    case StreamStatus::PlayStop: {
        // The Android stream ends by its frame ticks; its stop reports are not trusted.
        if (m_android || !m_stream)
            break;
        m_progressTimer->stop();
        const int d = wholeSecond(m_duration) - wholeSecond(m_stream->time());
        const bool ended = m_duration > 0 && (d == 0 || d == 1);
        m_stream->close();
        m_stream = nullptr;
        if (m_screen && m_screen->viewChartMc)
            m_screen->viewChartMc->gotoAndStop(1);
        if (ended)
            completion();
        break;
    }
    case StreamStatus::NotFound:
    case StreamStatus::Failed:
        qCWarning(lcPlayer) << "the case video cannot be played:" << statusName(status);
        unplayable();
        break;
    }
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
        const QJsonObject body{{QStringLiteral("UserId"), QJsonValue::fromVariant(App::_profileObj.id)}};
        App::_webServiceInstance->callService(
            QVariant(body), Api::getURL(),
            [](const ServiceResponse &) { App::getInstance()->changeScreen(ScreenName::PersonalizedEducation); },
            [](const ServiceResponse &) {}, screen.data());
    }
}

void videoPlayer::videoPause()
{
    if (m_stream)
        m_stream->pause();
}

void videoPlayer::videoPlay()
{
    // A decision point keeps the picture still until its questions are done.
    if (m_decision != Decision::None)
        return;
    if (m_stream)
        m_stream->resume();
}

void videoPlayer::removeAllAssets()
{
    if (m_tornDown)
        return;
    m_tornDown = true;
    // Leaving the case: a furthest position the server has not confirmed goes out now,
    // and again after the next screen's requests while it stays unconfirmed.
    if (m_ledger)
        m_ledger->playerEnded();
    if (ProgressLedger *ledger = ProgressLedger::of(App::_webServiceInstance)) {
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
