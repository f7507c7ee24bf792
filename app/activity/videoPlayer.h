#pragma once
// Plays one case video on the video plane beneath the screen layer, with its own
// controls laid over it: stops at the case's decision points for their questions,
// saves the furthest activity position once a second, and recognises the end.
#include "media/VideoStream.h"
#include "shell/DialogManager.h"
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <cmath>

class ActivityLoader;
class ProgressLedger;
class AppTimer;
class Clip;
class QQuickItem;
class QuestionSlideContainer;
class SingleButtonMessageDialog;
struct AppEvent;

class videoPlayer : public QObject {
    Q_OBJECT
public:
    // cuePoints: the screen's list for this case, shared; a fired entry becomes -2.
    videoPlayer(const QString &source, ActivityLoader *screen, bool seekPermission, QList<int> *cuePoints);
    ~videoPlayer() override;

    // Seconds into this case's video to jump to once playback has started; 0: none.
    double timeToJump = 0;

    void videoPause();
    void videoPlay();
    void removeAllAssets();

    // Placement on the stage, per profile.
    static QRectF videoViewport(bool android);

    // What the player holds, for the tests and the bench.
    VideoStream *stream() const { return m_stream; }
    StreamConnection *connection() const { return m_connection; }
    QuestionSlideContainer *questionContainer() const { return m_questions; }
    double duration() const { return m_duration; }
    int currentSecond() const { return m_currentSecond; }
    bool dragging() const { return m_dragging; }
    bool seekPermission() const { return m_seekPermission; }
    bool subscribed() const { return bool(m_frames); }
    bool progressTimerRunning() const;
    bool hideTimerRunning() const;
    int hideTimerRemaining() const;
    bool controlsShown() const;
    bool tornDown() const { return m_tornDown; }
    // A decision point whose questions have not arrived yet: its position in the list, or -1.
    int openDecisionPoint() const { return m_decisionIndex; }
    // Its questions were asked for and did not come; play asks again.
    bool decisionFetchFailed() const { return m_decision == Decision::Failed; }
    // The highest activity position sent that the server has not confirmed, or -1.
    static int unconfirmedProgress();
    QString source() const { return m_source; }
    // One frame tick's work, as the ticker runs it.
    void frameTick();
    // The video cannot be played (missing, refused, given up, no media module).
    bool isUnplayable() const { return m_unplayable; }
    SingleButtonMessageDialog *failureDialog() const { return m_failureDialog; }
    static inline const QString UnplayableMessage =
        QStringLiteral("This case video cannot be played right now. Please try again later.");

private:
    void openConnection();
    void startStream();
    void onConnection(ConnectionStatus status);
    void unplayable();
    void saveCaseEnd();
    void onStatus(StreamStatus status);
    void placeMarker(double fraction);
    void fireDecisionPoint(int index, double playhead);
    void fetchQuestions();
    void onQuestionsMissing();
    void dropFailedDecisionPoint();
    void onQuestions(const QJsonArray &questions);
    void onContinueVideo(const AppEvent &event);
    void saveProgress();
    void togglePlayPause();
    void showControls(bool show);
    void restartHideTimer();
    void completion();
    void subscribe();
    void unsubscribe();
    void seekTo(double seconds);
    void onBarTap(QPointF local);
    void onMarkerPress(QPointF local);
    void onMarkerMove(QPointF local);
    void onMarkerRelease();
    double activityPosition(double playhead) const;
    QQuickItem *addToLayer(const QString &symbol);

    QString m_source;
    QPointer<ActivityLoader> m_screen;
    bool m_seekPermission = false;
    QList<int> *m_cuePoints = nullptr;
    int m_case = 0;
    bool m_android = false;

    QPointer<StreamConnection> m_connection;
    QPointer<VideoStream> m_stream;
    bool m_streamStarted = false;
    double m_duration = std::nan("");
    int m_currentSecond = 0;
    bool m_dragging = false;
    bool m_markerHeld = false;
    qreal m_grabOffset = 0;
    qreal m_pressX = 0;  // the marker's x when it was pressed
    bool m_tornDown = false;
    bool m_unplayable = false;
    QPointer<SingleButtonMessageDialog> m_failureDialog;
    AppTimer *m_progressTimer = nullptr;
    AppTimer *m_hideTimer = nullptr;
    QuestionSlideContainer *m_questions = nullptr;
    QMetaObject::Connection m_frames;
    // A decision point is used up only once its questions are here.
    enum class Decision { None, Fetching, Failed, Asking };
    Decision m_decision = Decision::None;
    int m_decisionIndex = -1;
    QPointer<ProgressLedger> m_ledger;  // where this player's unconfirmed saves are kept

    QPointer<Clip> m_playPause;
    QPointer<Clip> m_playMc;
    QPointer<Clip> m_pauseMc;
    QPointer<Clip> m_bar;
    QPointer<QQuickItem> m_played;
    QPointer<Clip> m_marker;
    QPointer<Clip> m_mask;
    QPointer<QQuickItem> m_buffer;
};
