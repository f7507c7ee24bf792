#include "MediaModule.h"
#include "media/MediaBackend.h"
#include "VideoPlane.h"
#include "platform/AppSettings.h"
#include "platform/SymbolFactory.h"
#include "platform/SystemServices.h"
#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QPluginLoader>

Q_LOGGING_CATEGORY(lcMediaModule, "solvane.media.module")

#ifdef SOLVANE_LINK_MEDIA
Q_IMPORT_PLUGIN(MediaPlugin)
#endif

namespace {
struct State {
    bool tried = false;
    MediaBackend *backend = nullptr;
    QString error;
};

State &state()
{
    static State s;
    return s;
}

// Stands in when the module cannot be loaded: the player then sees a failed source.
class NoStream : public VideoStream {
public:
    using VideoStream::VideoStream;
    void play(const QString &) override
    {
        QMetaObject::invokeMethod(this, [this] { reportStatus(StreamStatus::Failed); }, Qt::QueuedConnection);
    }
    void pause() override {}
    void resume() override {}
    void seek(double) override {}
    void close() override {}
    void setBufferTime(double seconds) override { m_buffer = seconds; }
    double bufferTime() const override { return m_buffer; }
    double time() const override { return 0; }
    void attachToPlane(const QRectF &) override {}

private:
    double m_buffer = 0.1;
};

class NoConnection : public StreamConnection {
public:
    using StreamConnection::StreamConnection;
    void connectTo(const QString &url) override
    {
        m_url = url;
        QMetaObject::invokeMethod(this, [this] { emit statusReport(ConnectionStatus::Failed); }, Qt::QueuedConnection);
    }
    VideoStream *createStream() override { return new NoStream(this); }
    void close() override {}
    bool isProgressive() const override { return m_url.isEmpty(); }

private:
    QString m_url;
};

class ModuleFactory : public MediaFactory {
public:
    StreamConnection *createConnection(QObject *parent) override
    {
        if (MediaBackend *b = MediaModule::backend())
            return b->createConnection(parent);
        return new NoConnection(parent);
    }
};

MediaBackend *load()
{
#ifdef SOLVANE_LINK_MEDIA
    for (QObject *instance : QPluginLoader::staticInstances())
        if (auto *b = qobject_cast<MediaBackend *>(instance))
            return b;
    state().error = QStringLiteral("the media backend is not linked in");
    return nullptr;
#else
    // Kept loaded for the rest of the process: streams and frames outlive any caller.
    static QPluginLoader loader;
    loader.setFileName(MediaModule::fileName());
    loader.setLoadHints(QLibrary::ResolveAllSymbolsHint);
    QObject *instance = loader.instance();
    auto *b = qobject_cast<MediaBackend *>(instance);
    if (!b)
        state().error = instance ? QStringLiteral("%1 is not the app's media module").arg(loader.fileName())
                                 : loader.errorString();
    return b;
#endif
}
}

namespace MediaModule {
QString fileName()
{
    const QString dir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
#if defined(Q_OS_WIN)
    return QDir(dir).filePath(QStringLiteral("solvane_media.dll"));
#elif defined(Q_OS_DARWIN)
    return QDir(dir).filePath(QStringLiteral("libsolvane_media.dylib"));
#else
    return QDir(dir).filePath(QStringLiteral("libsolvane_media.so"));
#endif
}

MediaBackend *backend()
{
    State &s = state();
    if (s.tried)
        return s.backend;
    // No application object yet means no executable folder to look in: asked again later.
    if (!QCoreApplication::instance()) {
        s.error = QStringLiteral("no application object");
        return nullptr;
    }
    s.tried = true;
    s.backend = load();
    if (!s.backend) {
        qCWarning(lcMediaModule) << "no media backend:" << s.error;
        return nullptr;
    }
    MediaHost host;
    host.videoPlane = [] { return VideoPlane::planeItem(); };
    host.createFromSource = [](const QByteArray &qml, QQuickItem *parent) {
        return SymbolFactory::createFromSource(qml, parent);
    };
    host.caCertificates = [] { return AppSettings::current().caCertificates; };
    host.streamConnectTimeoutMs = [] { return AppSettings::current().streamConnectTimeoutMs(); };
    s.backend->setHost(host);
    MediaBackend *b = s.backend;
    QObject::connect(SystemServices::instance(), &SystemServices::soundStopRequested, SystemServices::instance(),
                     [b] { b->stopSound(); });
    return s.backend;
}

MediaFactory *factory()
{
    static ModuleFactory f;
    return &f;
}

bool isLoaded() { return state().backend != nullptr; }
QString errorString() { return state().error; }
}

// Where the player gets its connections: a test's scripted factory, or the module's.
namespace {
MediaFactory *&installed()
{
    static MediaFactory *f = nullptr;
    return f;
}
}

MediaFactory *MediaFactory::current()
{
    if (installed())
        return installed();
    return MediaModule::factory();
}

void MediaFactory::set(MediaFactory *factory) { installed() = factory; }
