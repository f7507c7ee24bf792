#pragma once
// The course hub: the course text and one step button per stage, opened and
// marked by the statuses the server sends.
#include "shell/Base.h"
#include <QJsonObject>
#include <QPointer>
#include <array>

class QQuickItem;
class Clip;
struct ServiceResponse;

class DashBoardClass : public Base {
    Q_OBJECT
public:
    enum class StepState { Active, Locked, Completed };
    // What is known of the participant's progress.
    enum class Progress { Loading, Missing, Known };
    static constexpr int StepCount = 5;
    using Steps = std::array<StepState, StepCount>;
    // In the order btn2, btn2a, btn3, btn4, btn5.
    static const std::array<const char *, StepCount> StepNames;

    explicit DashBoardClass(CourseSession &session);
    ~DashBoardClass() override;
    void unload() override;

    // The step states for the statuses of the dashboard data; every button Active
    // when no row of the table matches.
    static Steps gate(const QJsonObject &objValue);
    static QString activityCaption(const QJsonObject &objValue);

    QQuickItem *view() const { return m_view; }
    StepState stepState(const QString &buttonName) const;
    bool isTappable(const QString &buttonName) const;
    const QJsonObject &dashboardStatus() const { return m_status; }
    Progress progress() const { return m_progress; }

private:
    // Asks for the course text and the statuses again; told: the participant asked, so a
    // server still away is said in a dialog (an automatic try stays quiet).
    void reload(bool told);
    void requestModuleDetails();
    void setProgress(Progress p);
    // Once the statuses are missing: one more try when the network comes back or a kept
    // record reaches the server, never on a timer.
    void armRetry();
    void disarmRetry();
    void showOfflineVideos();
    void requestDashboardData();
    void onModuleDetails(const ServiceResponse &r);
    void onDashboardData(const ServiceResponse &r);
    // The statuses did not come: every step locked; unreachable also says so, once.
    void dataMissing(bool unreachable);
    void applyStates(const Steps &states);
    void setStepState(Clip *button, StepState s);
    void buttonHandler(QQuickItem *button);
    Clip *step(const QString &name) const;

    QPointer<QQuickItem> m_view;
    QJsonObject m_status;
    bool m_unloaded = false;
    Progress m_progress = Progress::Loading;
    bool m_tell = true;  // the first load and a tap on "Try again" say when the server is away
    QMetaObject::Connection m_retryOnNetwork, m_retryOnJournal;
    int m_unsentAtMiss = 0;
    QMetaObject::Connection m_reloadOnSent;  // the server's word, once the journal is sent
    std::array<StepState, StepCount> m_states{};
};
