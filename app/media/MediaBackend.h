#pragma once
// The contract between the app and its media module (Qt Multimedia, the RTMP reader and
// the backend's TLS trust), which is loaded only when a case first plays so that the
// libraries behind it cost the first screen nothing. The module sees the app only through
// the stream classes of VideoStream.h and the host it is handed here.
#include "VideoStream.h"
#include <QtPlugin>
#include <functional>

class QQuickItem;

struct MediaHost {
    // The main clip's video plane (made when the clip has none); null without a stage.
    std::function<QQuickItem *()> videoPlane;
    // An item from QML source in the app's engine, or null.
    std::function<QQuickItem *(const QByteArray &qml, QQuickItem *parent)> createFromSource;
    // The ca-certs setting: a PEM file the backend trusts besides the system, or empty.
    std::function<QString()> caCertificates;
    // How long reaching the streaming server and starting a stream may take, in ms.
    std::function<int()> streamConnectTimeoutMs;
};

class MediaBackend {
public:
    virtual ~MediaBackend() = default;
    virtual void setHost(const MediaHost &host) = 0;
    virtual StreamConnection *createConnection(QObject *parent) = 0;
    // Trusts the PEM file's authorities for every later media request; false without one.
    virtual bool trustCaFile(const QString &pemFile) = 0;
    // Pictures that reached the video plane since the module was loaded.
    virtual quint64 framesShown() const = 0;
    // "Stop all sound": every playing stream pauses.
    virtual void stopSound() = 0;
};

#define SOLVANE_MEDIA_BACKEND_IID "org.solvane.MediaBackend/1"
Q_DECLARE_INTERFACE(MediaBackend, SOLVANE_MEDIA_BACKEND_IID)
