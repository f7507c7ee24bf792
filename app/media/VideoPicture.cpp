#include "VideoPicture.h"
#include "MediaPlugin.h"
#include <QPainter>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QVideoSink>

namespace {
QPointer<QQuickItem> g_backdrop;
QPointer<QQuickItem> g_picture;
QPointer<QVideoSink> g_sink;
QRectF g_viewport;
quint64 g_frames = 0;

QQuickItem *planeItem()
{
    MediaPlugin *plugin = MediaPlugin::instance();
    return plugin && plugin->host().videoPlane ? plugin->host().videoPlane() : nullptr;
}

QQuickItem *fromSource(const char *qml, QQuickItem *parent)
{
    MediaPlugin *plugin = MediaPlugin::instance();
    return plugin && plugin->host().createFromSource ? plugin->host().createFromSource(qml, parent) : nullptr;
}

bool softwareScene(QQuickItem *plane)
{
    if (QQuickWindow *w = plane->window())
        if (QSGRendererInterface *ri = w->rendererInterface())
            return ri->graphicsApi() == QSGRendererInterface::Software;
    return QQuickWindow::sceneGraphBackend() == QLatin1String("software") ||
           QQuickWindow::graphicsApi() == QSGRendererInterface::Software;
}

void makeBackdrop(QQuickItem *plane)
{
    // A dark stage around the picture, between the header and the footer, so the
    // margins around a video are part of the view and not the empty window.
    g_backdrop = fromSource("import QtQuick\nRectangle { color: \"#1f1426\" }\n", plane);
    if (!g_backdrop)
        return;
    g_backdrop->setObjectName(QStringLiteral("videoBackdrop"));
    g_backdrop->setPosition(QPointF(0, 90));
    g_backdrop->setSize(QSizeF(plane->width(), std::max<qreal>(0, plane->height() - 90 - 30)));
}

void makePicture(QQuickItem *plane)
{
    if (softwareScene(plane)) {
        auto *surface = new VideoSurface(plane);
        g_picture = surface;
        g_sink = surface->sink();
    } else {
        QQuickItem *out = fromSource(
            "import QtQuick\nimport QtMultimedia\nVideoOutput { fillMode: VideoOutput.Stretch }\n", plane);
        g_picture = out;
        g_sink = out ? out->property("videoSink").value<QVideoSink *>() : nullptr;
    }
    if (g_picture)
        g_picture->setObjectName(QStringLiteral("videoPicture"));
    if (g_sink)
        QObject::connect(g_sink, &QVideoSink::videoFrameChanged, g_sink, [](const QVideoFrame &f) {
            if (f.isValid())
                ++g_frames;
        });
}
}

namespace VideoPicture {
QVideoSink *attach(const QRectF &viewport)
{
    QQuickItem *plane = planeItem();
    if (!plane)
        return nullptr;
    if (!g_backdrop || g_backdrop->parentItem() != plane)
        makeBackdrop(plane);
    if (!g_picture || g_picture->parentItem() != plane)
        makePicture(plane);
    if (g_backdrop)
        g_backdrop->setVisible(true);
    if (!g_picture)
        return nullptr;
    g_viewport = viewport;
    // The plane spans the stage; the picture sits at the viewport within it.
    g_picture->setPosition(viewport.topLeft());
    g_picture->setSize(viewport.size());
    g_picture->setVisible(true);
    return g_sink;
}

void detach()
{
    if (auto *surface = qobject_cast<VideoSurface *>(g_picture.data()))
        surface->clear();
    if (g_picture)
        g_picture->setVisible(false);
    if (g_backdrop)
        g_backdrop->setVisible(false);
}

QQuickItem *picture() { return g_picture; }
bool isShowing() { return g_picture && g_picture->isVisible(); }
QRectF viewport() { return g_viewport; }
quint64 framesShown() { return g_frames; }
}

VideoSurface::VideoSurface(QQuickItem *parent) : QQuickPaintedItem(parent), m_sink(new QVideoSink(this))
{
    setFillColor(Qt::black);
    connect(m_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &f) {
        m_frame = f;
        update();
    });
}

VideoSurface::~VideoSurface() = default;

void VideoSurface::clear()
{
    m_frame = QVideoFrame();
    update();
}

void VideoSurface::paint(QPainter *painter)
{
    if (!m_frame.isValid())
        return;
    // Converted only when drawn, at most once per rendered frame.
    const QImage image = m_frame.toImage();
    if (!image.isNull())
        painter->drawImage(QRectF(0, 0, width(), height()), image);
}
