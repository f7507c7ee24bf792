#include "TouchScroller.h"
#include "SymbolFactory.h"

namespace {
const QByteArray kFlickable = R"(
import QtQuick
import QtQuick.Controls
Flickable {
    clip: true
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.DragAndOvershootBounds
    maximumFlickVelocity: 4000
    flickDeceleration: 1800
    ScrollIndicator.vertical: ScrollIndicator { }
}
)";
}

TouchScroller::TouchScroller(QObject *parent) : QObject(parent) {}

TouchScroller::~TouchScroller() { detach(); }

void TouchScroller::attach(QQuickItem *content, QQuickItem *touchArea, const QRectF &viewport, const QRectF &bounds)
{
    if (isAttached() || !content || !touchArea)
        return;  // one attachment at a time
    QQuickItem *flick = SymbolFactory::createFromSource(kFlickable, touchArea);
    if (!flick)
        return;
    flick->setObjectName(QStringLiteral("touchScrollerWindow"));
    flick->setPosition(viewport.topLeft());
    flick->setSize(viewport.size());
    flick->setProperty("flickableDirection", m_horizontal ? 3 /* AutoFlickDirection */ : 2 /* VerticalFlick */);
    // The bounds count as at least as large as the window.
    flick->setProperty("contentWidth", std::max(bounds.width(), viewport.width()));
    flick->setProperty("contentHeight", std::max(bounds.height(), viewport.height()));
    auto *inner = flick->property("contentItem").value<QQuickItem *>();
    m_content = content;
    m_touchArea = touchArea;
    m_contentPos = content->position();
    m_viewport = viewport;
    content->setParentItem(inner);
    content->setPosition(QPointF(-bounds.x(), -bounds.y()));
    m_flick = flick;
}

void TouchScroller::detach()
{
    if (!m_flick)
        return;
    if (m_content) {
        m_content->setParentItem(m_touchArea ? m_touchArea.data() : nullptr);
        m_content->setPosition(m_contentPos);
    }
    SymbolFactory::remove(m_flick);
    m_flick = nullptr;
    m_content = nullptr;
}

qreal TouchScroller::scrollY() const { return m_flick ? m_flick->property("contentY").toReal() : 0; }

void TouchScroller::setScrollY(qreal y)
{
    if (m_flick)
        m_flick->setProperty("contentY", y);
}

bool TouchScroller::isMoving() const { return m_flick && m_flick->property("moving").toBool(); }
