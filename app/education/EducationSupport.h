#pragma once
// Small pieces the two personalized-education screens share.
#include <QJsonValue>
#include <QRectF>
#include <QString>

class QQuickItem;
class TouchScroller;

namespace EducationSupport {
// A number in its shortest decimal form (70, 62.5); a text as sent; anything else empty.
QString numberText(const QJsonValue &value);
// A number, or a text that reads as one; 0 otherwise.
double numberValue(const QJsonValue &value);
// The extent of an item and its visible descendants, in the item's own coordinates
// (what the editor's art calls its width and height); hidden parts do not count.
QRectF displayBounds(const QQuickItem *item);
// Shows a hidden view for the length of a measurement, so that its parts count as
// they will once it is shown; nothing is drawn in between.
class ShownWhileMeasuring {
public:
    explicit ShownWhileMeasuring(QQuickItem *view);
    ~ShownWhileMeasuring();
    ShownWhileMeasuring(const ShownWhileMeasuring &) = delete;
    ShownWhileMeasuring &operator=(const ShownWhileMeasuring &) = delete;

private:
    QQuickItem *m_view;
    bool m_wasShown;
};
// Attaches the scroller the way both screens do: the view's scrollingContentMC inside
// the container, seen through the scrollingContainer frame widened for the margins.
void attachScroller(TouchScroller *scroller, QQuickItem *container, QQuickItem *screenClip);
}
