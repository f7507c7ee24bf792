#pragma once
// Plays one case video on the video plane beneath the screen layer, with its own
// controls laid over it: stops at the case's decision points for their questions,
// saves the furthest activity position once a second, and recognises the end. What it
// does when is CasePlayback's; this class draws, forwards and carries out its commands.
#include "CasePlayback.h"
#include "media/VideoStream.h"
#include "shell/DialogManager.h"
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <cmath>

class ActivityLoader;
class CourseSession;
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
    // fallback: a progressive source played instead when the streaming server cannot be
    // reached (the case's file kept on the tablet); empty: none.
    videoPlayer(CourseSession &session, const QString &source, ActivityLoader *screen, bool seekPermission,
                QList<int> *cuePoints, const QString &fallback = QString());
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
    double duration() const { return m_playback.duration(); }
    int currentSecond() const { return m_playback.currentSecond(); }
    bool dragging() const { return m_playback.dragging(); }
    bool seekPermission() const { return m_seekPermission; }
    bool subscribed() const { return bool(m_frames); }
    bool progressTimerRunning() const;
    bool hideTimerRunning() const;
    int hideTimerRemaining() const;
    bool controlsShown() const;
    bool tornDown() const { return m_tornDown; }
    // A decision point whose questions have not arrived yet: its position in the list, or -1.
    int openDecisionPoint() const { return m_playback.decisionIndex(); }
    // Its questions were asked for and did not come; play asks again.
    bool decisionFetchFailed() const { return m_playback.decision() == CasePlayback::Decision::Failed; }
    const CasePlayback &playback() const { return m_playback; }
    // The highest activity position sent that the server has not confirmed, or -1.
    static int unconfirmedProgress(CourseSession &session);
    QString source() const { return m_source; }
    // The stream could not connect and the kept file plays in its place.
    bool fellBack() const { return m_fellBack; }
    // One frame tick's work, as the ticker runs it.
    void frameTick();
    // The video cannot be played (missing, refused, given up, no media module).
    bool isUnplayable() const { return m_playback.unplayable(); }
    SingleButtonMessageDialog *failureDialog() const { return m_failureDialog; }
    static inline const QString UnplayableMessage =
        QStringLiteral("This case video cannot be played right now. Please try again later.");
    static inline const QString UnplayableOfflineMessage =
        QStringLiteral("This case video cannot be played without the network. Please check your connection and open "
                       "the case again.");

private:
    // url: the streaming server's; empty for a progressive source.
    void openConnection(const QString &url);
    void fallBack();
    // Carries out the machine's commands in order; none after the player is torn down.
    void run(const PlaybackCommands &commands);
    void buildStream();
    void showFailure();
    void saveCaseEnd();
    void placeMarker(double fraction);
    void fetchQuestions(int index);
    void onQuestions(const QJsonArray &questions);
    void saveProgress();
    void setControlsVisible(bool show);
    void completion();
    void subscribe();
    void unsubscribe();
    void onBarTap(QPointF local);
    void onMarkerPress(QPointF local);
    void onMarkerMove(QPointF local);
    void onMarkerRelease();
    double activityPosition(double playhead) const;
    QQuickItem *addToLayer(const QString &symbol);

    QString m_source;
    QString m_fallback;
    bool m_fellBack = false;
    CourseSession &m_session;
    QPointer<ActivityLoader> m_screen;
    bool m_seekPermission = false;
    QList<int> *m_cuePoints = nullptr;
    int m_case = 0;
    bool m_android = false;
    CasePlayback m_playback;

    QPointer<StreamConnection> m_connection;
    QPointer<VideoStream> m_stream;
    qreal m_grabOffset = 0;
    qreal m_pressX = 0;  // the marker's x when it was pressed
    bool m_tornDown = false;
    QPointer<SingleButtonMessageDialog> m_failureDialog;
    AppTimer *m_progressTimer = nullptr;
    AppTimer *m_hideTimer = nullptr;
    QuestionSlideContainer *m_questions = nullptr;
    QJsonArray m_arrived;  // the decision point's questions, until shown
    QMetaObject::Connection m_frames;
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
