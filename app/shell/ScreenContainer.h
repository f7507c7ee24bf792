#pragma once
// The holder a scrolled screen sits in, shared by the screens that scroll vertically.
#include <QPointer>
#include <QQuickItem>
#include <QRectF>
#include <QString>

class TouchScroller;

namespace ScreenContainer {
// An empty holder in the screen layer, at the profile's place for a screen.
QQuickItem *make();
// A named holder with the screen clip moved in at its origin.
QQuickItem *make(QQuickItem *screenClip, const QString &name);
// Vertical scrolling of content inside the container, through the screen's own viewport,
// over the extent (in the container's coordinates) of everything it holds.
void attachScroller(TouchScroller *scroller, QQuickItem *content, QQuickItem *container, const QRectF &viewport,
                    const QRectF &extent);
// Detaches and deletes the scroller, then removes the screen clip and its holder;
// any of them may not exist yet.
void removeScreen(TouchScroller *&scroller, QPointer<QQuickItem> &screenClip, QPointer<QQuickItem> &container);
// Detaches the scroller (kept for the screen to delete) and removes the holder, or the
// view alone when no holder was made yet.
void removeHeldView(TouchScroller *scroller, QQuickItem *container, QQuickItem *view);
}
