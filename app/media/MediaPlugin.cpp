#include "MediaPlugin.h"
#include "QtVideoStream.h"
#include "TlsAnchors.h"
#include "VideoPicture.h"

namespace {
MediaPlugin *g_instance = nullptr;
}

MediaPlugin::MediaPlugin()
{
    g_instance = this;
#if defined(Q_OS_LINUX) && !defined(Q_OS_ANDROID)
    // Desktop Linux builds carry more than one backend; the streams are made for GStreamer's.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND"))
        qputenv("QT_MEDIA_BACKEND", "gstreamer");
#endif
}

MediaPlugin::~MediaPlugin()
{
    if (g_instance == this)
        g_instance = nullptr;
}

MediaPlugin *MediaPlugin::instance() { return g_instance; }

StreamConnection *MediaPlugin::createConnection(QObject *parent) { return new QtStreamConnection(parent); }

bool MediaPlugin::trustCaFile(const QString &pemFile) { return TlsAnchors::trustCaFile(pemFile); }

quint64 MediaPlugin::framesShown() const { return VideoPicture::framesShown(); }
