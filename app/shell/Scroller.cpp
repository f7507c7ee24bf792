#include "Scroller.h"
#include "platform/Clip.h"
#include "platform/SymbolFactory.h"
#include "platform/TimeSource.h"

Scroller::Scroller(QQuickItem *target) : m_target(target)
{
    if (!target)
        return;
    // The assets, placed beside the target's top
    m_assets = SymbolFactory::create(QStringLiteral("ScrollbarAssets"), this);
    if (!m_assets)
        return;
    m_assets->setPosition(QPointF(target->x() + 5, target->y() + 10));
    auto *track = SymbolFactory::child(m_assets, QStringLiteral("track"));
    m_handle = SymbolFactory::childAs<Clip>(m_assets, QStringLiteral("dragHandleMC"));
    m_up = SymbolFactory::childAs<Clip>(m_assets, QStringLiteral("upScrollControl"));
    m_down = SymbolFactory::childAs<Clip>(m_assets, QStringLiteral("downScrollControl"));
    if (!track || !m_handle || !m_up || !m_down)
        return;
    // Handle drag
    m_handle->setButtonMode(true);
    connect(m_handle, &Clip::pressedAt, this, [this](QPointF p) {
        m_dragging = true;
        m_grabOffset = p.y();
    });
    connect(m_handle, &Clip::draggedAt, this, [this](QPointF p) {
        if (!m_dragging)
            return;
        const qreal inAssets = m_handle->mapToItem(m_assets, p).y() - m_grabOffset;
        setHandleY(std::clamp(inAssets, m_top, m_dragBot));
        scroll();
    });
    connect(m_handle, &Clip::releasedAt, this, [this](QPointF) { endMovement(); });
    if (target->height() <= track->height())
        setVisible(false);
    m_top = m_handle->y();
    m_dragBot = m_top + track->height() - m_handle->height();
    m_range = (track->height() - m_handle->height()) - m_top;
    m_ctrl = target->y();
    // Arrows; a release off the arrow does not stop it (the press keeps going to the end)
    for (Clip *arrow : {m_up, m_down}) {
        arrow->setButtonMode(true);
        connect(arrow, &Clip::pressedAt, this, [this, arrow](QPointF) {
            // Pressing one arrow lets go of the other, which a slide-off may have left
            // held: both at once would cancel out and hold the handle still.
            m_isUp = arrow == m_up;
            m_isDown = arrow == m_down;
            if (!m_tick)
                m_tick = TimeSource::instance()->onFrame(this, [this] { onFrame(); });
        });
        connect(arrow, &Clip::releasedAt, this, [this, arrow](QPointF p) {
            if (arrow->contains(p))
                endMovement();
        });
    }
    // Before the mask moves the target into it
    const QPointF targetPos = target->position();
    setPosition(QPointF(targetPos.x() + target->width() + 5, targetPos.y() + 5));
    // Mask: only the part of the target inside this rectangle shows
    m_maskSize = QSizeF(target->width() + 10, track->height() + m_down->height() + 15);
    if (target->parentItem())
        makeMask();
    else  // the caller puts the target in place after making the bar
        m_waitParent = connect(target, &QQuickItem::parentChanged, this, [this] {
            if (m_target && m_target->parentItem() && m_target->parentItem() != m_mask) {
                disconnect(m_waitParent);
                makeMask();
            }
        });
    // The bar's own geometry is its assets'.
    setSize(QSizeF(m_assets->x() + m_assets->width(), m_assets->y() + m_assets->height()));
}

Scroller::~Scroller()
{
    if (m_tick)
        disconnect(m_tick);
}

void Scroller::makeMask()
{
    // The target moves into a clipping item of the mask's rectangle, placed in the
    // target's parent where the target stood; targetY() reports the target's y as
    // the parent sees it.
    QQuickItem *target = m_target;
    QQuickItem *parent = target->parentItem();
    m_mask = Ui::newContainer(parent, target->x(), target->y());
    m_mask->setObjectName(QStringLiteral("scrollerMask"));
    m_mask->setClip(true);
    m_mask->setSize(m_maskSize);
    m_mask->stackBefore(target);
    target->setParentItem(m_mask);
    target->setPosition(QPointF(0, 0));
}

qreal Scroller::handleY() const { return m_handle ? m_handle->y() : 0; }

void Scroller::setHandleY(qreal y)
{
    if (m_handle)
        m_handle->setY(y);
}

qreal Scroller::targetY() const
{
    if (!m_target)
        return 0;
    return m_mask ? m_mask->y() + m_target->y() : m_target->y();
}

void Scroller::onFrame()
{
    if (!m_handle)
        return;
    if (m_isUp && m_handle->y() > m_top) {
        setHandleY(std::max(m_top, m_handle->y() - arrowMove));
        scroll();
    }
    if (m_isDown && m_handle->y() < m_dragBot) {
        setHandleY(std::min(m_dragBot, m_handle->y() + arrowMove));
        scroll();
    }
}

void Scroller::endMovement()
{
    m_isUp = false;
    m_isDown = false;
    m_dragging = false;
    disconnect(m_tick);
    m_tick = {};
}

void Scroller::scroll()
{
    if (!m_target || m_range <= 0)
        return;
    const qreal ratio = (m_target->height() - m_range) / m_range;
    const qreal y = m_ctrl - m_handle->y() * ratio;
    m_target->setY(m_mask ? y - m_mask->y() : y);
}
