#pragma once
// "PersonalizedEducationResult": the intervention plans under the three topics. A plan's
// show control opens a popup that confirms the plan (its download opens in the system
// browser) or records it as skipped.
#include "shell/Base.h"
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QQuickItem>

class TouchScroller;
struct ServiceResponse;

class PersonalizedEducationResult : public Base {
    Q_OBJECT
public:
    explicit PersonalizedEducationResult(CourseSession &session);
    ~PersonalizedEducationResult() override;
    void unload() override;

    QQuickItem *screenClip() const { return m_view; }
    QQuickItem *container() const { return m_container; }
    TouchScroller *scroller() const { return m_scroller; }
    QList<QQuickItem *> topicBlocks() const;
    QQuickItem *chosenPlan() const { return m_chosen; }

    // Only web addresses go to the system browser; anything else is refused and logged.
    static bool openPlanAddress(const QJsonValue &url);

private:
    void onList(const ServiceResponse &response);
    void openPopup(QQuickItem *showControl);
    void sendDecision(bool confirmed);
    void onConfirmed(const ServiceResponse &response);
    void setPopupVisible(bool on);

    QPointer<QQuickItem> m_view;        // guidelineMc
    QPointer<QQuickItem> m_container;
    TouchScroller *m_scroller = nullptr;
    QList<QPointer<QQuickItem>> m_blocks;
    QJsonValue m_subActivityId;
    QPointer<QQuickItem> m_chosen;      // the btnShow tapped last
    bool m_unloaded = false;
};
