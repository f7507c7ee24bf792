#pragma once
// Extents of laid-out art: an item together with everything drawn inside it, the way
// the layout code measures widths, heights and bottoms.
#include <QRectF>

class QQuickItem;

namespace LayoutBounds {
// In the item's own coordinates: its own rectangle (when it has a size) united with
// the extents of its children. Hidden children count only when includeHidden is set.
// depth limits how many levels of children are looked into (-1: all); art whose
// symbols are sized to what they draw needs no more than the levels the code placed.
QRectF extent(const QQuickItem *item, bool includeHidden = false, int depth = -1);
// The same, in the coordinates of the item's parent.
QRectF extentInParent(const QQuickItem *item, bool includeHidden = false, int depth = -1);
inline qreal bottomInParent(const QQuickItem *item) { return extentInParent(item).bottom(); }
}
