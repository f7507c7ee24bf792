#pragma once
// Vertical touch scrolling with inertia for a screen's content: a Flickable
// window over the content, made on attach and removed on detach. While the content
// moves, taps on it stop it and reach none of its clips; at rest they do.
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include "TimeSource.h"

class TouchScroller : public QObject {
    Q_OBJECT
public:
    explicit TouchScroller(QObject *parent = nullptr);
    ~TouchScroller() override;

    void setHorizontalScrollingEnabled(bool on) { m_horizontal = on; }
    // viewport is in touchArea's coordinates, bounds in content's.
    void attach(QQuickItem *content, QQuickItem *touchArea, const QRectF &viewport, const QRectF &bounds);
    void detach();

    bool isAttached() const { return !m_flick.isNull(); }
    QQuickItem *flickable() const { return m_flick; }
    QQuickItem *content() const { return m_content; }
    QRectF viewport() const { return m_viewport; }
    qreal scrollY() const;
    void setScrollY(qreal y);     // for keyboard focus and tests
    bool isMoving() const;
    QQuickItem *indicator() const;  // the thin bar that shows the position while moving

private slots:
    void onMovingChanged();

private:
    void fadeIndicator();
    QPointer<QQuickItem> m_flick;
    QPointer<QQuickItem> m_indicator;
    QPointer<QQuickItem> m_shield;          // holds taps off the content while it moves
    AppTimer m_fadeDelay;
    Tween *m_fade = nullptr;
    QPointer<QQuickItem> m_content;
    QPointer<QQuickItem> m_touchArea;
    QPointer<QQuickItem> m_contentParent;   // where the content goes back on detach
    QPointer<QQuickItem> m_contentNext;     // the sibling it stood before
    QPointF m_contentPos;
    QRectF m_viewport;
    bool m_horizontal = false;
};
