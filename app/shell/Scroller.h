#pragma once
// The app's own scroll bar (up arrow, down arrow, drag handle) for one target clip.
#include <QPointer>
#include <QQuickItem>

class Clip;

class Scroller : public QQuickItem {
    Q_OBJECT
public:
    explicit Scroller(QQuickItem *target);
    ~Scroller() override;

    qreal top() const { return m_top; }
    qreal dragBot() const { return m_dragBot; }
    qreal range() const { return m_range; }
    qreal ctrl() const { return m_ctrl; }
    static constexpr qreal arrowMove = 10;
    bool isUp() const { return m_isUp; }
    bool isDown() const { return m_isDown; }
    qreal handleY() const;
    // The target's y in its parent's coordinates, as if unmasked.
    qreal targetY() const;
    QQuickItem *assets() const { return m_assets; }
    QQuickItem *mask() const { return m_mask; }

private:
    void onFrame();
    void endMovement();
    void scroll();
    void setHandleY(qreal y);
    void makeMask();

    QPointer<QQuickItem> m_target;
    QPointer<QQuickItem> m_assets;
    QPointer<QQuickItem> m_mask;
    Clip *m_handle = nullptr;
    Clip *m_up = nullptr;
    Clip *m_down = nullptr;
    qreal m_top = 0, m_dragBot = 0, m_range = 0, m_ctrl = 0;
    qreal m_grabOffset = 0;
    bool m_isUp = false, m_isDown = false, m_dragging = false;
    QMetaObject::Connection m_tick;       // frame ticks while an arrow is held
    QMetaObject::Connection m_waitParent;
    QSizeF m_maskSize;
};
