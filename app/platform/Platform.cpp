#include "Platform.h"
#include "Clip.h"
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QResource>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QtEndian>

// A picture stored as raw premultiplied pixels: width and height as 32-bit little-endian
// numbers, then the ARGB32 pixels row by row, in an uncompressed resource. Images in a common
// file format go through the image reader, which loads every image format plugin on first use
// (about 4 ms of a start), and a compressed resource is unpacked first (about 2 ms for a
// picture of the stage's background); these go from the executable to a texture.
class Picture : public QQuickItem {
    Q_OBJECT
    Q_PROPERTY(QString source READ source WRITE setSource NOTIFY sourceChanged)
public:
    explicit Picture(QQuickItem *parent = nullptr) : QQuickItem(parent) { setFlag(ItemHasContents); }
    QString source() const { return m_source; }
    void setSource(const QString &source)
    {
        if (source == m_source)
            return;
        m_source = source;
        m_image = read(source);
        if (m_image.isNull())
            qWarning("Picture: cannot read %s", qPrintable(source));
        setImplicitSize(m_image.width(), m_image.height());
        m_changed = true;
        update();
        emit sourceChanged();
    }
    static QImage read(const QString &source)
    {
        QResource res(source.startsWith(QLatin1String("qrc:")) ? source.mid(3) : source);
        if (!res.isValid())
            return {};
        // An uncompressed resource lives as long as the program: the image may refer to it.
        const bool inPlace = res.compressionAlgorithm() == QResource::NoCompression;
        const QByteArray data = inPlace ? QByteArray::fromRawData(reinterpret_cast<const char *>(res.data()), res.size())
                                        : res.uncompressedData();
        if (data.size() < 8)
            return {};
        const quint32 w = qFromLittleEndian<quint32>(data.constData());
        const quint32 h = qFromLittleEndian<quint32>(data.constData() + 4);
        if (w == 0 || h == 0 || w > 8192 || h > 8192 || quint64(data.size()) != 8 + quint64(w) * h * 4)
            return {};
        const char *pixels = data.constData() + 8;
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
        if (inPlace && quintptr(pixels) % 4 == 0)
            return QImage(reinterpret_cast<const uchar *>(pixels), int(w), int(h), int(w) * 4,
                          QImage::Format_ARGB32_Premultiplied);
#endif
        QImage image(int(w), int(h), QImage::Format_ARGB32_Premultiplied);
        for (int y = 0; y < int(h); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < int(w); ++x)
                line[x] = qFromLittleEndian<quint32>(pixels + (qsizetype(y) * w + x) * 4);
        }
        return image;
    }

signals:
    void sourceChanged();

protected:
    QSGNode *updatePaintNode(QSGNode *old, UpdatePaintNodeData *) override
    {
        auto *node = static_cast<QSGImageNode *>(old);
        if (m_image.isNull() || width() <= 0 || height() <= 0) {
            delete node;
            return nullptr;
        }
        if (!node) {
            node = window()->createImageNode();
            node->setOwnsTexture(true);
            node->setFiltering(QSGTexture::Linear);
            m_changed = true;
        }
        if (m_changed) {
            node->setTexture(window()->createTextureFromImage(m_image));
            node->setSourceRect(QRectF(0, 0, m_image.width(), m_image.height()));
            m_changed = false;
        }
        node->setRect(boundingRect());
        return node;
    }

private:
    QString m_source;
    QImage m_image;
    bool m_changed = false;
};

namespace Platform {
const char *fontFamily() { return "GothamBook"; }

void registerTypes()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    qmlRegisterType<Clip>("Solvane", 1, 0, "Clip");
    qmlRegisterType<Picture>("Solvane", 1, 0, "Picture");
}

void registerFonts()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    QStringList families;
    for (const char *f : {":/art/fonts/OpenSans-Regular.ttf", ":/art/fonts/OpenSans-Bold.ttf",
                          ":/art/fonts/OpenSans-Semibold.ttf"}) {
        const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(f));
        if (id >= 0)
            families += QFontDatabase::applicationFontFamilies(id);
    }
    // The code asks for "GothamBook"; the shipped free font answers to that name.
    if (!families.isEmpty()) {
        QFont::insertSubstitution(QString::fromLatin1(fontFamily()), families.first());
        QFont f(families.first());
        f.setPixelSize(14);
        QGuiApplication::setFont(f);
    }
}
}

#include "Platform.moc"
