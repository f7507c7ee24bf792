#pragma once
// The picture on the app's video plane: one item inside the main clip's "videoPlane",
// placed at a viewport of the stage, over a dark backdrop. Streams render into its sink.
#include <QPointer>
#include <QQuickPaintedItem>
#include <QRectF>
#include <QVideoFrame>

class QVideoSink;

namespace VideoPicture {
// Shows the picture at viewport (stage coordinates) and returns the sink to render into.
QVideoSink *attach(const QRectF &viewport);
// Hides the picture and forgets the last frame, so nothing stale shows under the menu.
void detach();
QQuickItem *picture();
bool isShowing();
QRectF viewport();
// Frames shown since the picture was made.
quint64 framesShown();
}

// Paints frames itself, for scene graphs without video nodes (the software renderer).
class VideoSurface : public QQuickPaintedItem {
    Q_OBJECT
public:
    explicit VideoSurface(QQuickItem *parent = nullptr);
    ~VideoSurface() override;
    QVideoSink *sink() const { return m_sink; }
    void clear();
    void paint(QPainter *painter) override;

private:
    QVideoSink *m_sink;
    QVideoFrame m_frame;
};
