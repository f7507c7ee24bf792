#include "ScreenContainer.h"
#include "Mavrin_Activity_MobileApp.h"
#include "platform/SymbolFactory.h"
#include "platform/TouchScroller.h"
#include <QQuickItem>

namespace ScreenContainer {

QQuickItem *make()
{
    auto *app = Mavrin_Activity_MobileApp::getInstance();
    return Ui::newContainer(app->clipHolder(), app->isAndroid ? 236 : 106, app->isAndroid ? 136 : 112);
}

QQuickItem *make(QQuickItem *screenClip, const QString &name)
{
    QQuickItem *container = make();
    container->setObjectName(name);
    screenClip->setParentItem(container);
    screenClip->setPosition(QPointF(0, 0));
    return container;
}

void attachScroller(TouchScroller *scroller, QQuickItem *content, QQuickItem *container, const QRectF &viewport,
                    const QRectF &extent)
{
    scroller->setHorizontalScrollingEnabled(false);
    scroller->attach(content, container, viewport, QRectF(0, 0, extent.right(), extent.bottom()));
}

void removeScreen(TouchScroller *&scroller, QPointer<QQuickItem> &screenClip, QPointer<QQuickItem> &container)
{
    if (scroller) {
        scroller->detach();
        delete scroller;
        scroller = nullptr;
    }
    SymbolFactory::remove(screenClip);
    SymbolFactory::remove(container);
    screenClip = nullptr;
    container = nullptr;
}

void removeHeldView(TouchScroller *scroller, QQuickItem *container, QQuickItem *view)
{
    if (scroller)
        scroller->detach();
    if (container)
        SymbolFactory::remove(container);
    else if (view)
        SymbolFactory::remove(view);
}
}
