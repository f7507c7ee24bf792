#include "LayoutBounds.h"
#include <QQuickItem>

namespace LayoutBounds {
QRectF extent(const QQuickItem *item, bool includeHidden, int depth)
{
    if (!item)
        return {};
    QRectF r;
    if (item->width() > 0 || item->height() > 0)
        r = QRectF(0, 0, item->width(), item->height());
    if (depth == 0)
        return r;
    for (const QQuickItem *c : item->childItems()) {
        if (!includeHidden && !c->isVisible())
            continue;
        const QRectF inner = extent(c, includeHidden, depth < 0 ? -1 : depth - 1);
        if (inner.isNull())
            continue;
        const QRectF mapped = c->mapRectToItem(item, inner);
        r = r.isNull() ? mapped : r.united(mapped);
    }
    return r;
}

QRectF extentInParent(const QQuickItem *item, bool includeHidden, int depth)
{
    if (!item)
        return {};
    const QRectF r = extent(item, includeHidden, depth);
    if (!item->parentItem())
        return r.translated(item->position());
    return item->mapRectToItem(item->parentItem(), r);
}
}
