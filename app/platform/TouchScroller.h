#pragma once
// Vertical touch scrolling with inertia for a screen's content: a Flickable
// window over the content, made on attach and removed on detach.
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QRectF>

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

private:
    QPointer<QQuickItem> m_flick;
    QPointer<QQuickItem> m_content;
    QPointer<QQuickItem> m_touchArea;
    QPointF m_contentPos;
    QRectF m_viewport;
    bool m_horizontal = false;
};
