#pragma once
// The "ACTIVITY" screen: the waiting room of the simulated clinic. It loads the
// participant's place in the three case videos, opens the cases they have reached,
// resumes an unfinished one, starts a case when its patient walks out, and keeps the
// furthest point reached. Positions are seconds of the three videos laid end to end;
// an absent value is NaN, so every comparison with it is false.
#include "activity/DecisionPoints.h"
#include "shell/Screen.h"
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <cmath>
#include <functional>
#include <limits>

class AppTimer;
class Clip;
class ClockView;
class QQuickItem;
class QuestionSlideContainer;
class videoPlayer;

class ActivityLoader : public Screen {
    Q_OBJECT
public:
    explicit ActivityLoader(CourseSession &session);
    ~ActivityLoader() override;

    void unload() override;
    void videoPause() override;
    void videoPlay() override;

    // What the player reads and calls.
    static constexpr double Absent = std::numeric_limits<double>::quiet_NaN();
    double progressTime = Absent;
    double video1TotalTime = Absent;
    double video2TotalTime = Absent;
    double video3TotalTime = Absent;
    int videoNumber = 0;
    int currentRunningVideoNumber = 0;
    int whichButtonClicked = 0;
    bool isAutoVideoPlay = true;
    QPointer<Clip> progressIndicationMc;
    QPointer<Clip> viewChartMc;

    void updateSeekTimeInDashboard(double seconds);
    void onHomeClick(QObject *event = nullptr);
    void saveVideoCompleted();
    // The frame ticks the player follows.
    QMetaObject::Connection subscribeFrames(QObject *context, std::function<void()> fn);

    // The decision points of each case, handed to the player as they are (not copied);
    // their seconds come from the course content when the app is built.
    QList<int> cuePointsArray1{DecisionPoints::case1.begin(), DecisionPoints::case1.end()};
    QList<int> cuePointsArray2{DecisionPoints::case2.begin(), DecisionPoints::case2.end()};
    QList<int> cuePointsArray3{DecisionPoints::case3.begin(), DecisionPoints::case3.end()};

    // The cases' fixed facts.
    struct Case {
        int number;
        const char *button, *hover, *patient, *walkingOut, *idle, *popUp, *strip, *storeKey;
        int startFrame;
        const char *ipadFile, *androidStream;
    };
    static const Case &caseInfo(int n);
    static constexpr int CaseCount = 3;
    static constexpr int ConfidenceWaitMs = 5000;

    // For the screen's tests and the bench.
    videoPlayer *player() const;
    QuestionSlideContainer *confidenceContainer() const { return m_confidence; }
    bool confidenceAsked() const { return m_confidenceAsked; }
    bool confidenceWaiting() const;
    QQuickItem *menu() const { return m_menu; }
    ClockView *clock() const;
    QString sourceFor(int n) const;
    QList<int> *cuePointsFor(int n);
    double caseStart(int n) const;   // activity position where case n begins
    // This participant's own position has reached case n's start (or played it here).
    bool reached(int n) const;
    static QString numberText(double v);

private:
    void buildMenu();
    void initVideoSelection();
    void changeBtnState(Clip *button, bool enabled);
    void setCaption(Clip *button, const QString &text);
    Clip *caseButton(int n) const;
    void openPopUp(int n);
    void chooseCase(int n);
    void onWalkOutFrame(int n, int frame);
    void pressedOK(int n);
    void applyDetails(const QJsonObject &details);
    void askConfidence();
    void removeFromLayer(QQuickItem *item);
    bool storeFlag(int n) const;

    QString m_sources[CaseCount];
    bool m_flags[CaseCount] = {false, false, false};
    QPointer<QQuickItem> m_menu;
    QPointer<QQuickItem> m_topBar;
    QPointer<QQuickItem> m_progressBar;
    QPointer<ClockView> m_clock;
    QPointer<videoPlayer> m_player;
    QuestionSlideContainer *m_confidence = nullptr;
    AppTimer *m_confidenceTimer = nullptr;
    bool m_confidenceAsked = false;
    bool m_unloaded = false;
    QList<QMetaObject::Connection> m_menuWiring;
};
