#pragma once
// "PersonalizedEducation": the score summary after case 3 — the participant's score
// beside the peers', and the three topics with the participant's score in each.
#include "shell/Base.h"
#include <QPointer>
#include <QQuickItem>

class TouchScroller;
struct ServiceResponse;

class PersonalizedEducation : public Base {
    Q_OBJECT
public:
    explicit PersonalizedEducation(CourseSession &session);
    ~PersonalizedEducation() override;
    void unload() override;

    QQuickItem *screenClip() const { return m_view; }
    QQuickItem *container() const { return m_container; }
    TouchScroller *scroller() const { return m_scroller; }

    static constexpr qreal barFullWidth = 350;  // the bar of a 100 percent score

private:
    void onSummary(const ServiceResponse &response);

    QPointer<QQuickItem> m_view;        // preAssessmentResultMc
    QPointer<QQuickItem> m_container;   // made when the summary arrives
    TouchScroller *m_scroller = nullptr;
    bool m_unloaded = false;
};
