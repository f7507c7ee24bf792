// Draws the main clip's two background rings as the software scene graph draws them and
// writes the parts on the stage as raw pictures (the format read by Picture, see
// app/platform/Platform.cpp):
//   startup-ring-pictures OUTPUT_FOLDER
// Each ring is drawn over black and over white; the two give its premultiplied colour and
// its coverage exactly. Run it again when the ring art or the brand colours change, with the
// same values as app/art/shell/MainClip.qml, and compare a screenshot before and after.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QtEndian>
#include <cstdio>

namespace {
struct Ring {
    const char *file;
    int size, border;
    const char *colour;
    double opacity;
    QRect onStage;  // in the ring's own coordinates
};

QImage draw(const Ring &r, const QColor &background)
{
    QQuickView view;
    view.setColor(background);
    view.resize(r.size, r.size);
    QQmlComponent c(view.engine());
    c.setData(QStringLiteral("import QtQuick\nRectangle { width: %1; height: %1; radius: %2; color: \"transparent\";"
                             " border.color: \"%3\"; border.width: %4; opacity: %5 }")
                  .arg(r.size).arg(r.size / 2).arg(QLatin1String(r.colour)).arg(r.border).arg(r.opacity)
                  .toUtf8(),
              QUrl(QStringLiteral("file:ring.qml")));
    auto *item = qobject_cast<QQuickItem *>(c.create());
    if (!item)
        return {};
    item->setParentItem(view.contentItem());
    view.show();
    return view.grabWindow().convertToFormat(QImage::Format_RGB32);
}

bool write(const Ring &r, const QString &folder)
{
    const QImage black = draw(r, Qt::black), white = draw(r, Qt::white);
    if (black.isNull() || white.isNull())
        return false;
    QByteArray out(8, 0);
    qToLittleEndian<quint32>(r.onStage.width(), out.data());
    qToLittleEndian<quint32>(r.onStage.height(), out.data() + 4);
    for (int y = r.onStage.top(); y <= r.onStage.bottom(); ++y)
        for (int x = r.onStage.left(); x <= r.onStage.right(); ++x) {
            const QRgb b = black.pixel(x, y), w = white.pixel(x, y);
            // Over white a pixel is colour + (255 - alpha); over black it is the colour alone.
            const int sum = (qRed(w) - qRed(b)) + (qGreen(w) - qGreen(b)) + (qBlue(w) - qBlue(b));
            const int a = qBound(0, 255 - (sum + 1) / 3, 255);
            char px[4];
            qToLittleEndian<quint32>(qRgba(qMin(qRed(b), a), qMin(qGreen(b), a), qMin(qBlue(b), a), a), px);
            out.append(px, 4);
        }
    QFile f(QDir(folder).filePath(QLatin1String(r.file)));
    return f.open(QIODevice::WriteOnly) && f.write(out) == out.size();
}
}

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    QGuiApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: startup-ring-pictures OUTPUT_FOLDER\n", stderr);
        return 2;
    }
    // As in MainClip.qml: Brand.purple and Brand.orange; placed at (width - 380, height - 400)
    // and at (-170, 210) on a stage at least 1024 x 768.
    const Ring rings[] = {
        {"BackgroundRingPurple.argb", 620, 70, "#832580", 0.045, QRect(0, 0, 380, 400)},
        {"BackgroundRingOrange.argb", 360, 46, "#F36B24", 0.06, QRect(170, 0, 190, 360)},
    };
    for (const Ring &r : rings)
        if (!write(r, QString::fromLocal8Bit(argv[1]))) {
            std::fprintf(stderr, "startup-ring-pictures: %s not written\n", r.file);
            return 1;
        }
    return 0;
}
