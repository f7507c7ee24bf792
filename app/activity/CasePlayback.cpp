#include "CasePlayback.h"
#include <QMetaEnum>

namespace {
// Whole-second part, as the rules count seconds.
int wholeSecond(double t) { return std::isfinite(t) ? int(std::floor(t)) : -1; }

PlaybackCommand cmd(PlaybackCommand::Kind k, double value = 0, int index = -1) { return {k, value, index}; }
}

QString describe(const PlaybackCommand &c)
{
    using K = PlaybackCommand;
    switch (c.kind) {
    case K::StartStream: return QStringLiteral("start stream");
    case K::Seek: return QStringLiteral("seek %1").arg(c.value);
    case K::Pause: return QStringLiteral("pause");
    case K::Resume: return QStringLiteral("resume");
    case K::CloseStream: return QStringLiteral("close stream");
    case K::FetchQuestions: return QStringLiteral("fetch questions %1").arg(c.index);
    case K::ShowQuestions: return QStringLiteral("show questions");
    case K::ShowControls: return QStringLiteral("show controls");
    case K::HideControls: return QStringLiteral("hide controls");
    case K::RestartHideTimer: return QStringLiteral("restart hide timer");
    case K::StartSaving: return QStringLiteral("start saving");
    case K::StopSaving: return QStringLiteral("stop saving");
    case K::FollowTicks: return QStringLiteral("follow ticks");
    case K::StopTicks: return QStringLiteral("stop ticks");
    case K::ShowLoading: return QStringLiteral("show loading");
    case K::HideLoading: return QStringLiteral("hide loading");
    case K::ShowPlay: return QStringLiteral("show play");
    case K::ShowPause: return QStringLiteral("show pause");
    case K::MakeBuffer: return QStringLiteral("make buffer");
    case K::ShowBuffer: return QStringLiteral("show buffer");
    case K::HideBuffer: return QStringLiteral("hide buffer");
    case K::PlaceMarker: return QStringLiteral("place marker %1").arg(c.value);
    case K::ShowTime: return QStringLiteral("show time %1").arg(c.value);
    case K::ReturnMarker: return QStringLiteral("return marker");
    case K::WaitToJump: return QStringLiteral("wait to jump");
    case K::ResetChart: return QStringLiteral("reset chart");
    case K::Complete: return QStringLiteral("complete");
    case K::Unplayable: return QStringLiteral("unplayable");
    }
    return {};
}

QStringList describe(const PlaybackCommands &cs)
{
    QStringList out;
    for (const PlaybackCommand &c : cs)
        out << describe(c);
    return out;
}

CasePlayback::CasePlayback(bool android, QList<int> *cuePoints) : m_android(android), m_cuePoints(cuePoints) {}

PlaybackCommands CasePlayback::opened()
{
    PlaybackCommands out;
    // The stream starts when the server accepts the connection.
    if (!m_android)
        startStream(out);
    return out;
}

PlaybackCommands CasePlayback::connection(ConnectionStatus status)
{
    PlaybackCommands out;
    if (m_tornDown)
        return out;
    if (status == ConnectionStatus::Success && m_android)
        startStream(out);
    else if (status == ConnectionStatus::Failed && !m_streamStarted)
        becomeUnplayable(out);
    return out;
}

void CasePlayback::startStream(PlaybackCommands &out)
{
    if (m_streamStarted || m_tornDown || m_unplayable)
        return;
    m_streamStarted = true;
    m_hasStream = true;
    out.push_back(cmd(PlaybackCommand::StartStream));
    startSaving(out);
    out.push_back(cmd(PlaybackCommand::ShowLoading));
    follow(out);
    showPlaying(true, out);
}

// Nothing will play: the indicator goes and the participant is told once; the top bar's
// home control stays the way back to the waiting room.
void CasePlayback::becomeUnplayable(PlaybackCommands &out)
{
    if (m_tornDown || m_unplayable)
        return;
    m_unplayable = true;
    stopSaving(out);
    if (m_hasStream) {
        m_hasStream = false;
        out.push_back(cmd(PlaybackCommand::CloseStream));
    }
    out.push_back(cmd(PlaybackCommand::HideLoading));
    out.push_back(cmd(PlaybackCommand::Unplayable));
}

PlaybackCommands CasePlayback::tick(double t)
{
    PlaybackCommands out;
    if (!m_ticks || !m_hasStream || m_tornDown)
        return out;
    if (!m_dragging)
        out.push_back(cmd(PlaybackCommand::PlaceMarker, t / m_duration));
    out.push_back(cmd(PlaybackCommand::ShowTime, t));
    m_currentSecond = wholeSecond(t);
    // The stream has no stop report to trust: the end is the duration's last second.
    if (m_android && m_duration > 0 && m_currentSecond == wholeSecond(m_duration)) {
        out.push_back(cmd(PlaybackCommand::Complete));
        return out;
    }
    if (m_currentSecond == 1)
        out.push_back(cmd(PlaybackCommand::HideLoading));
    // At most one decision point per tick; the entry is used up when its questions arrive.
    if (!m_cuePoints || m_decision != Decision::None)
        return out;
    for (int i = 0; i < m_cuePoints->size(); ++i)
        if (m_cuePoints->at(i) == m_currentSecond) {
            fireDecisionPoint(i, t, out);
            break;
        }
    return out;
}

void CasePlayback::fireDecisionPoint(int index, double playhead, PlaybackCommands &out)
{
    // The questions come up two seconds on, over a still picture.
    out.push_back(cmd(PlaybackCommand::Seek, playhead + 2));
    out.push_back(cmd(PlaybackCommand::Pause));
    stopSaving(out);
    m_decisionIndex = index;
    fetch(out);
    unfollow(out);
    controls(false, out);
    out.push_back(cmd(PlaybackCommand::RestartHideTimer));
}

void CasePlayback::fetch(PlaybackCommands &out)
{
    if (m_decisionIndex < 0)
        return;
    m_decision = Decision::Fetching;
    out.push_back(cmd(PlaybackCommand::FetchQuestions, 0, m_decisionIndex));
}

// The questions did not come: the case waits paused at the decision point, showing play,
// which asks for them again; nothing covers that control.
PlaybackCommands CasePlayback::questionsMissing()
{
    PlaybackCommands out;
    if (m_tornDown || m_decision != Decision::Fetching)
        return out;
    m_decision = Decision::Failed;
    out.push_back(cmd(PlaybackCommand::HideLoading));
    showPlaying(false, out);
    controls(true, out);
    out.push_back(cmd(PlaybackCommand::RestartHideTimer));
    return out;
}

// A seek while the questions are missing leaves the decision point unused: the case plays
// on from there as usual and the point comes up again when it is reached.
void CasePlayback::dropFailedDecisionPoint()
{
    if (m_decision != Decision::Failed)
        return;
    m_decision = Decision::None;
    m_decisionIndex = -1;
}

PlaybackCommands CasePlayback::questionsArrived()
{
    PlaybackCommands out;
    if (m_tornDown || m_decision == Decision::None)
        return out;
    m_decision = Decision::Asking;
    if (m_cuePoints && m_decisionIndex >= 0 && m_decisionIndex < m_cuePoints->size())
        (*m_cuePoints)[m_decisionIndex] = -2;
    out.push_back(cmd(PlaybackCommand::ShowQuestions));
    return out;
}

PlaybackCommands CasePlayback::questionsDone()
{
    PlaybackCommands out;
    if (m_tornDown || !m_hasStream)
        return out;
    m_decision = Decision::None;
    m_decisionIndex = -1;
    // On two seconds after the decision point; the controls wait for a tap.
    out.push_back(cmd(PlaybackCommand::Resume));
    startSaving(out);
    follow(out);
    showPlaying(true, out);
    return out;
}

PlaybackCommands CasePlayback::tapPlayPause()
{
    PlaybackCommands out;
    if (m_tornDown)
        return out;
    controls(true, out);
    out.push_back(cmd(PlaybackCommand::RestartHideTimer));
    if (!m_hasStream)
        return out;
    const bool playing = m_showingPause;
    if (!playing && m_decision == Decision::Failed) {
        // Still at the decision point: play asks for its questions again.
        fetch(out);
        return out;
    }
    if (!playing && m_decision == Decision::Fetching)
        return out;
    if (playing) {
        out.push_back(cmd(PlaybackCommand::Pause));
        stopSaving(out);
    } else {
        out.push_back(cmd(PlaybackCommand::Resume));
        startSaving(out);
        // Frame ticks go on with the video unless a decision point holds them.
        if (m_decision == Decision::None)
            follow(out);
    }
    showPlaying(!playing, out);
    return out;
}

PlaybackCommands CasePlayback::tapPicture()
{
    PlaybackCommands out;
    if (m_tornDown)
        return out;
    controls(true, out);
    out.push_back(cmd(PlaybackCommand::RestartHideTimer));
    return out;
}

PlaybackCommands CasePlayback::hideTimeout()
{
    PlaybackCommands out;
    // A held marker stays: hidden, it would lose the finger and its release.
    if (!m_tornDown && !m_markerHeld)
        controls(false, out);
    return out;
}

PlaybackCommands CasePlayback::tapBar(double fraction)
{
    PlaybackCommands out;
    // Without a stream (closed early, or unplayable) there is nothing to wait for.
    if (m_tornDown || !m_hasStream)
        return out;
    out.push_back(cmd(PlaybackCommand::ShowLoading));
    dropFailedDecisionPoint();
    out.push_back(cmd(PlaybackCommand::Seek, m_duration * fraction));
    controls(true, out);
    out.push_back(cmd(PlaybackCommand::RestartHideTimer));
    return out;
}

PlaybackCommands CasePlayback::pressMarker()
{
    PlaybackCommands out;
    if (m_tornDown)
        return out;
    m_markerHeld = true;
    m_dragging = true;
    controls(true, out);
    out.push_back(cmd(PlaybackCommand::RestartHideTimer));
    return out;
}

PlaybackCommands CasePlayback::releaseMarker(double fraction, bool moved)
{
    PlaybackCommands out;
    if (m_tornDown || !m_markerHeld)
        return out;
    m_markerHeld = false;
    controls(true, out);
    out.push_back(cmd(PlaybackCommand::RestartHideTimer));
    if (!moved) {
        // Pressed and let go in place: no seek, and the marker follows the video again.
        out.push_back(cmd(PlaybackCommand::ReturnMarker));
        m_dragging = false;
        return out;
    }
    if (!m_hasStream) {
        m_dragging = false;
        return out;
    }
    out.push_back(cmd(PlaybackCommand::ShowLoading));
    dropFailedDecisionPoint();
    // The video goes where the marker was dropped; the marker stays there until the
    // buffer is full again.
    const double target = m_duration * fraction;
    out.push_back(cmd(PlaybackCommand::Seek, target));
    m_currentSecond = wholeSecond(target);
    return out;
}

PlaybackCommands CasePlayback::status(StreamStatus status, double playhead)
{
    PlaybackCommands out;
    if (m_tornDown)
        return out;
    switch (status) {
    case StreamStatus::PlayStart:
        if (m_android && !m_bufferMade) {
            m_bufferMade = true;
            out.push_back(cmd(PlaybackCommand::MakeBuffer));
        }
        out.push_back(cmd(PlaybackCommand::WaitToJump));
        break;
    case StreamStatus::BufferEmpty:
        controls(true, out);
        out.push_back(cmd(PlaybackCommand::RestartHideTimer));
        if (m_bufferMade)
            out.push_back(cmd(PlaybackCommand::ShowBuffer));
        break;
    case StreamStatus::BufferFull:
        out.push_back(cmd(PlaybackCommand::HideLoading));
        // The refill ends the wait of a dropped marker, never a hold: a late one (an
        // earlier seek, a resume) would hand the held marker back to the frame ticks.
        if (!m_markerHeld)
            m_dragging = false;
        if (m_bufferMade)
            out.push_back(cmd(PlaybackCommand::HideBuffer));
        break;
    case StreamStatus::PlayStop: {
        // The Android stream ends by its frame ticks; its stop reports are not trusted.
        if (m_android || !m_hasStream)
            break;
        stopSaving(out);
        const int d = wholeSecond(m_duration) - wholeSecond(playhead);
        const bool ended = m_duration > 0 && (d == 0 || d == 1);
        m_hasStream = false;
        out.push_back(cmd(PlaybackCommand::CloseStream));
        out.push_back(cmd(PlaybackCommand::ResetChart));
        if (ended)
            out.push_back(cmd(PlaybackCommand::Complete));
        break;
    }
    case StreamStatus::NotFound:
    case StreamStatus::Failed:
        becomeUnplayable(out);
        break;
    }
    return out;
}

PlaybackCommands CasePlayback::jumpDue(double jumpTo, double *used)
{
    PlaybackCommands out;
    if (m_tornDown || !m_hasStream || jumpTo == 0)
        return out;
    out.push_back(cmd(PlaybackCommand::Pause));
    out.push_back(cmd(PlaybackCommand::Seek, jumpTo));
    m_currentSecond = wholeSecond(jumpTo);
    out.push_back(cmd(PlaybackCommand::Resume));
    if (used)
        *used = jumpTo;
    return out;
}

PlaybackCommands CasePlayback::screenPaused()
{
    PlaybackCommands out;
    if (m_hasStream && !m_tornDown)
        out.push_back(cmd(PlaybackCommand::Pause));
    return out;
}

PlaybackCommands CasePlayback::screenResumed()
{
    PlaybackCommands out;
    // A decision point keeps the picture still until its questions are done.
    if (m_decision != Decision::None || m_tornDown)
        return out;
    if (m_hasStream)
        out.push_back(cmd(PlaybackCommand::Resume));
    return out;
}

void CasePlayback::tearDown()
{
    m_tornDown = true;
    m_hasStream = false;
    m_ticks = false;
    m_saving = false;
}

void CasePlayback::controls(bool show, PlaybackCommands &out)
{
    // Hidden (a decision point), the marker loses the finger and never hears its release:
    // the hold ends here, without a seek, and the marker follows the video.
    if (!show && m_markerHeld) {
        m_markerHeld = false;
        m_dragging = false;
    }
    out.push_back(cmd(show ? PlaybackCommand::ShowControls : PlaybackCommand::HideControls));
}

void CasePlayback::startSaving(PlaybackCommands &out)
{
    if (m_saving)
        return;
    m_saving = true;
    out.push_back(cmd(PlaybackCommand::StartSaving));
}

void CasePlayback::stopSaving(PlaybackCommands &out)
{
    m_saving = false;
    out.push_back(cmd(PlaybackCommand::StopSaving));
}

void CasePlayback::follow(PlaybackCommands &out)
{
    if (m_ticks)
        return;
    m_ticks = true;
    out.push_back(cmd(PlaybackCommand::FollowTicks));
}

void CasePlayback::unfollow(PlaybackCommands &out)
{
    m_ticks = false;
    out.push_back(cmd(PlaybackCommand::StopTicks));
}

void CasePlayback::showPlaying(bool playing, PlaybackCommands &out)
{
    m_showingPause = playing;
    out.push_back(cmd(playing ? PlaybackCommand::ShowPause : PlaybackCommand::ShowPlay));
}
