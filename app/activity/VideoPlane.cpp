#include "VideoPlane.h"
#include "media/MediaBackend.h"
#include "MediaModule.h"
#include "platform/SymbolFactory.h"
#include "shell/Mavrin_Activity_MobileApp.h"

namespace VideoPlane {
QQuickItem *planeItem()
{
    if (!Mavrin_Activity_MobileApp::exists())
        return nullptr;
    auto *app = Mavrin_Activity_MobileApp::getInstance();
    if (QQuickItem *plane = app->child(QStringLiteral("videoPlane")))
        return plane;
    QQuickItem *host = app->mainClip() ? app->mainClip() : app;
    auto *plane = Ui::newContainer(host);
    plane->setObjectName(QStringLiteral("videoPlane"));
    plane->setZ(-1);
    return plane;
}

quint64 framesShown() { return MediaModule::isLoaded() ? MediaModule::backend()->framesShown() : 0; }
}
