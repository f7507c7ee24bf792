#include "EducationSupport.h"
#include "platform/SymbolFactory.h"
#include "platform/TouchScroller.h"
#include <QLocale>
#include <QQuickItem>
#include <cmath>

namespace EducationSupport {
QString numberText(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (!value.isDouble())
        return QString();
    double d = value.toDouble();
    if (d == 0)
        d = 0;  // no "-0"
    return QString::number(d, 'f', QLocale::FloatingPointShortest);
}

double numberValue(const QJsonValue &value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isString()) {
        bool ok = false;
        const double d = value.toString().trimmed().toDouble(&ok);
        if (ok && std::isfinite(d))
            return d;
    }
    return 0;
}

static void unite(const QQuickItem *root, const QQuickItem *item, QRectF &out, bool &any)
{
    for (const QQuickItem *c : item->childItems()) {
        if (!c->isVisible())
            continue;
        if (c->width() > 0 || c->height() > 0) {
            const QRectF r = c->mapRectToItem(root, QRectF(0, 0, c->width(), c->height()));
            out = any ? out.united(r) : r;
            any = true;
        }
        unite(root, c, out, any);
    }
}

QRectF displayBounds(const QQuickItem *item)
{
    if (!item)
        return {};
    QRectF out;
    bool any = false;
    if (item->width() > 0 || item->height() > 0) {
        out = QRectF(0, 0, item->width(), item->height());
        any = true;
    }
    unite(item, item, out, any);
    return out;
}

ShownWhileMeasuring::ShownWhileMeasuring(QQuickItem *view) : m_view(view), m_wasShown(view && view->isVisible())
{
    if (m_view && !m_wasShown)
        m_view->setVisible(true);
}

ShownWhileMeasuring::~ShownWhileMeasuring()
{
    if (m_view && !m_wasShown)
        m_view->setVisible(false);
}

void attachScroller(TouchScroller *scroller, QQuickItem *container, QQuickItem *screenClip)
{
    QQuickItem *content = SymbolFactory::child(screenClip, QStringLiteral("scrollingContentMC"));
    QQuickItem *frame = SymbolFactory::child(screenClip, QStringLiteral("scrollingContainer"));
    if (!scroller || !container || !content || !frame)
        return;
    const QRectF viewport(-60, 40, frame->width() + 80, frame->height());
    QRectF extent;
    {
        ShownWhileMeasuring shown(screenClip);
        extent = displayBounds(container);
    }
    scroller->setHorizontalScrollingEnabled(false);
    scroller->attach(content, container, viewport, QRectF(0, 0, extent.width(), extent.height()));
    // The scrolled window goes beneath the view, so the view's overlays (its popup,
    // its first-visit panel) stay on top of the content.
    if (QQuickItem *window = scroller->flickable())
        window->setZ(-1);
}
}
