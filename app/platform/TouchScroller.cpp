#include "TouchScroller.h"
#include "SymbolFactory.h"
#include "TimeSource.h"
#include <QMouseEvent>

namespace {
// The window, with a thin indicator along its right edge. The indicator's fade is
// driven from C++ on the time source.
const QByteArray kFlickable = R"(
import QtQuick
Flickable {
    id: flick
    clip: true
    flickableDirection: Flickable.VerticalFlick
    boundsBehavior: Flickable.DragAndOvershootBounds
    maximumFlickVelocity: 4000
    flickDeceleration: 1800
    pressDelay: 0
    Rectangle {
        objectName: "scrollIndicator"
        parent: flick
        z: 1
        width: 4
        radius: 2
        color: "#7f2b2231"
        opacity: 0
        visible: flick.visibleArea.heightRatio < 1
        x: flick.width - width - 3
        height: Math.max(18, flick.visibleArea.heightRatio * (flick.height - 6))
        y: 3 + Math.max(0, Math.min(flick.height - 6 - height, flick.visibleArea.yPosition * (flick.height - 6)))
    }
}
)";
constexpr double kIndicatorShown = 0.75;

// Lies over the window while the content moves and takes the taps meant for the
// clips inside: Flickable would let a tap on gliding content through. The window
// still sees the press first (it filters its children), so a press stops the glide
// and may start a new drag.
class TapShield : public QQuickItem {
public:
    explicit TapShield(QQuickItem *window) : QQuickItem(window)
    {
        setObjectName(QStringLiteral("tapShield"));
        setZ(2);
        setAcceptedMouseButtons(Qt::LeftButton);
        setAcceptTouchEvents(false);
        setEnabled(false);
        auto fit = [this, window] { setSize(window->size()); };
        connect(window, &QQuickItem::widthChanged, this, fit);
        connect(window, &QQuickItem::heightChanged, this, fit);
        fit();
    }
    void setMoving(bool moving)
    {
        m_moving = moving;
        if (moving)
            setEnabled(true);
        else if (!m_pressed)
            setEnabled(false);
    }

protected:
    void mousePressEvent(QMouseEvent *e) override
    {
        m_pressed = true;
        e->accept();
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        finish();
        e->accept();
    }
    void mouseUngrabEvent() override { finish(); }

private:
    void finish()
    {
        m_pressed = false;
        if (!m_moving)
            setEnabled(false);
    }
    bool m_moving = false;
    bool m_pressed = false;
};
constexpr int kIndicatorHoldMs = 450;     // after the content stops
constexpr double kIndicatorFadeS = 0.2;
}

TouchScroller::TouchScroller(QObject *parent) : QObject(parent), m_fadeDelay(kIndicatorHoldMs, true, this)
{
    connect(&m_fadeDelay, &AppTimer::timeout, this, &TouchScroller::fadeIndicator);
}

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
    enum { VerticalFlick = 0x2, HorizontalAndVerticalFlick = 0x3 };  // Flickable.FlickableDirection
    flick->setProperty("flickableDirection", int(m_horizontal ? HorizontalAndVerticalFlick : VerticalFlick));
    // The bounds count as at least as large as the window.
    flick->setProperty("contentWidth", std::max(bounds.width(), viewport.width()));
    flick->setProperty("contentHeight", std::max(bounds.height(), viewport.height()));
    auto *inner = flick->property("contentItem").value<QQuickItem *>();
    m_content = content;
    m_touchArea = touchArea;
    m_contentParent = content->parentItem();
    m_contentNext = nullptr;
    if (m_contentParent) {
        const auto siblings = m_contentParent->childItems();
        const qsizetype i = siblings.indexOf(content);
        if (i >= 0 && i + 1 < siblings.size())
            m_contentNext = siblings.at(i + 1);
    }
    m_contentPos = content->position();
    m_viewport = viewport;
    content->setParentItem(inner);
    content->setPosition(QPointF(-bounds.x(), -bounds.y()));
    m_flick = flick;
    m_indicator = SymbolFactory::child(flick, QStringLiteral("scrollIndicator"));
    m_shield = new TapShield(flick);
    connect(flick, SIGNAL(movingChanged()), this, SLOT(onMovingChanged()));
}

QQuickItem *TouchScroller::indicator() const { return m_indicator; }

void TouchScroller::onMovingChanged()
{
    if (!m_flick)
        return;
    const bool moving = m_flick->property("moving").toBool();
    if (m_shield)
        static_cast<TapShield *>(m_shield.data())->setMoving(moving);
    if (!m_indicator)
        return;
    // Shown while the content moves; faded out a little after it comes to rest.
    if (moving) {
        m_fadeDelay.stop();
        if (m_fade)
            m_fade->stop();
        m_indicator->setOpacity(kIndicatorShown);
    } else {
        m_fadeDelay.start();
    }
}

void TouchScroller::fadeIndicator()
{
    if (!m_indicator)
        return;
    delete m_fade;
    m_fade = new Tween(m_indicator, "opacity", m_indicator->opacity(), 0.0, kIndicatorFadeS, this);
    m_fade->start();
}

void TouchScroller::detach()
{
    if (!m_flick)
        return;
    if (m_content) {
        // Back where it stood, in its place among its siblings.
        QQuickItem *home = m_contentParent ? m_contentParent.data() : m_touchArea.data();
        m_content->setParentItem(home);
        if (m_contentNext && m_contentNext->parentItem() == home)
            m_content->stackBefore(m_contentNext);
        m_content->setPosition(m_contentPos);
    }
    m_fadeDelay.stop();
    delete m_fade;
    m_fade = nullptr;
    disconnect(m_flick, nullptr, this, nullptr);
    SymbolFactory::remove(m_flick);
    m_flick = nullptr;
    m_indicator = nullptr;
    m_shield = nullptr;
    m_content = nullptr;
}

qreal TouchScroller::scrollY() const { return m_flick ? m_flick->property("contentY").toReal() : 0; }

void TouchScroller::setScrollY(qreal y)
{
    if (m_flick)
        m_flick->setProperty("contentY", y);
}

bool TouchScroller::isMoving() const { return m_flick && m_flick->property("moving").toBool(); }
