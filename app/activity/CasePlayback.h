#pragma once
// What a case video does, without a window: the player's state (playing or paused, the
// decision point under way, the marker held or waiting for its seek, the end) and its rules.
// Input: the stream's reports and playhead, frame ticks, taps, the questions' arrival; output:
// the commands the view carries out in order (seek, pause, show the controls, ask for the
// questions ...). videoPlayer draws and forwards; tests run this as a table of transitions.
#include "media/VideoStream.h"
#include <QList>
#include <QString>
#include <QStringList>
#include <cmath>
#include <vector>

struct PlaybackCommand {
    enum Kind {
        StartStream,      // make the stream, play the source, lay out the controls
        Seek,             // value: seconds
        Pause,
        Resume,
        CloseStream,
        FetchQuestions,   // index: the decision point
        ShowQuestions,    // the decision point's questions, as they came
        ShowControls,
        HideControls,
        RestartHideTimer,
        StartSaving,      // the once-a-second progress save
        StopSaving,
        FollowTicks,
        StopTicks,
        ShowLoading,
        HideLoading,
        ShowPlay,         // the play/pause control shows play (the case is paused)
        ShowPause,
        MakeBuffer,       // the buffering indicator, hidden until the buffer runs empty
        ShowBuffer,
        HideBuffer,
        PlaceMarker,      // value: the played fraction
        ShowTime,         // value: the playhead, for the case strip
        ReturnMarker,     // back where it was pressed: a tap, not a drag
        WaitToJump,       // the start's jump comes after a short wait: jumpDue()
        ResetChart,
        Complete,         // the case is over: its end is saved, the menu comes back
        Unplayable,       // nothing will play: the participant is told
    };
    Kind kind;
    double value = 0;
    int index = -1;
};
using PlaybackCommands = std::vector<PlaybackCommand>;
QString describe(const PlaybackCommand &c);
QStringList describe(const PlaybackCommands &cs);

class CasePlayback {
public:
    // cuePoints: the whole seconds of the case's decision points, shared with the screen;
    // one used up becomes -2 (each comes up once per opening of the screen).
    CasePlayback(bool android, QList<int> *cuePoints);

    // The connection is there: progressive files start at once, a stream once accepted.
    PlaybackCommands opened();
    PlaybackCommands connection(ConnectionStatus status);
    PlaybackCommands status(StreamStatus status, double playhead);
    void setDuration(double seconds) { m_duration = seconds; }
    PlaybackCommands tick(double playhead);
    PlaybackCommands jumpDue(double jumpTo, double *used);

    PlaybackCommands tapPlayPause();
    PlaybackCommands tapPicture();
    PlaybackCommands hideTimeout();
    PlaybackCommands tapBar(double fraction);
    PlaybackCommands pressMarker();
    // fraction: where the marker was let go; moved: beyond a tap's slop from its press.
    PlaybackCommands releaseMarker(double fraction, bool moved);

    PlaybackCommands questionsArrived();
    PlaybackCommands questionsMissing();
    PlaybackCommands questionsDone();

    PlaybackCommands screenPaused();
    PlaybackCommands screenResumed();
    void tearDown();

    enum class Decision { None, Fetching, Failed, Asking };
    Decision decision() const { return m_decision; }
    int decisionIndex() const { return m_decisionIndex; }
    bool playing() const { return m_showingPause; }
    bool markerHeld() const { return m_markerHeld; }
    bool dragging() const { return m_dragging; }
    bool followingTicks() const { return m_ticks; }
    bool hasStream() const { return m_hasStream; }
    bool saving() const { return m_saving; }
    bool unplayable() const { return m_unplayable; }
    bool tornDown() const { return m_tornDown; }
    double duration() const { return m_duration; }
    int currentSecond() const { return m_currentSecond; }

private:
    void startStream(PlaybackCommands &out);
    void becomeUnplayable(PlaybackCommands &out);
    void fireDecisionPoint(int index, double playhead, PlaybackCommands &out);
    void fetch(PlaybackCommands &out);
    void dropFailedDecisionPoint();
    void controls(bool show, PlaybackCommands &out);
    void startSaving(PlaybackCommands &out);
    void stopSaving(PlaybackCommands &out);
    void follow(PlaybackCommands &out);
    void unfollow(PlaybackCommands &out);
    void showPlaying(bool playing, PlaybackCommands &out);

    bool m_android;
    QList<int> *m_cuePoints;
    bool m_streamStarted = false;
    bool m_hasStream = false;
    bool m_unplayable = false;
    bool m_tornDown = false;
    bool m_bufferMade = false;
    double m_duration = std::nan("");
    int m_currentSecond = 0;
    bool m_ticks = false;
    bool m_saving = false;
    bool m_showingPause = false;
    bool m_markerHeld = false;
    // The marker is the finger's, or waits where it was dropped for the seek's refill.
    bool m_dragging = false;
    // A decision point is used up only once its questions are here.
    Decision m_decision = Decision::None;
    int m_decisionIndex = -1;
};
