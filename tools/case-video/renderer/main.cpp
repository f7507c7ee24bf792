// Draws the frames of one case video from a plan that make-case-videos writes: the scenes
// are QML (scenes/ beside this folder) rendered offscreen with the software scene graph,
// so a machine without a display or a GPU makes the same pictures as any other.
//
//   case-scene-renderer video --plan FILE          raw yuv420p frames on stdout, every frame
//   case-scene-renderer audio --plan FILE --out F  the narration track (22050 Hz mono WAV)
//   case-scene-renderer frames --plan FILE --out DIR [--frame N]... [--report]
//                                                  PNGs of the given frames, or of every
//                                                  scene at its last frame (all of it in); with
//                                                  --report a JSON file beside each PNG with
//                                                  where its texts, chart points and flags are
//
// Only frames that differ are drawn: a frame is decided by its scene, how far the scene's
// motion has come and which caption shows, so a held frame is written again as it was.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QTextStream>
#include <QUrl>
#include <QVariantMap>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

[[noreturn]] void fail(const QString &what)
{
    std::fprintf(stderr, "case-scene-renderer: %s\n", qPrintable(what));
    std::exit(1);
}

struct Caption { int start = 0, end = 0; QString text; };
struct Audio { qint64 start = 0, end = 0; QString file; };

struct Plan {
    int width = 0, height = 0, fps = 15, frames = 0, patient = 0;
    QString header;
    QVariantList scenes;          // maps: kind, title, lines, rows, series, first, end
    QList<Caption> captions;
    QList<Audio> audio;
    QList<int> decisions;         // frames the app pauses on
};

// The plan: one record a line, fields split by tabs (the maker keeps tabs out of texts).
Plan readPlan(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly | QIODevice::Text))
        fail(QStringLiteral("cannot read the plan %1").arg(path));
    Plan p;
    QVariantMap scene;
    QVariantList lines, rows, series;
    QVariantMap cur;
    QVariantList points;
    auto closeSeries = [&] {
        if (!cur.isEmpty()) { cur["points"] = points; series << cur; }
        cur.clear(); points.clear();
    };
    auto closeScene = [&] {
        closeSeries();
        if (!scene.isEmpty()) {
            scene["lines"] = lines; scene["rows"] = rows; scene["series"] = series;
            p.scenes << scene;
        }
        scene.clear(); lines.clear(); rows.clear(); series.clear();
    };
    int n = 0;
    QTextStream in(&f);
    in.setEncoding(QStringConverter::Utf8);
    while (!in.atEnd()) {
        const QString line = in.readLine();
        ++n;
        if (line.isEmpty())
            continue;
        const QStringList v = line.split(QLatin1Char('\t'));
        const QString &k = v[0];
        auto need = [&](int count) {
            if (v.size() < count + 1)
                fail(QStringLiteral("%1:%2: '%3' needs %4 fields").arg(path).arg(n).arg(k).arg(count));
        };
        if (k == "size") { need(2); p.width = v[1].toInt(); p.height = v[2].toInt(); }
        else if (k == "fps") { need(1); p.fps = v[1].toInt(); }
        else if (k == "frames") { need(1); p.frames = v[1].toInt(); }
        else if (k == "header") { need(1); p.header = v[1]; }
        else if (k == "patient") { need(1); p.patient = v[1].toInt(); }
        else if (k == "scene") {
            need(4);
            closeScene();
            scene["first"] = v[1].toInt(); scene["end"] = v[2].toInt();
            scene["kind"] = v[3]; scene["title"] = v[4]; scene["index"] = int(p.scenes.size());
        } else if (k == "line") { need(1); lines << v[1]; }
        else if (k == "row") { need(1); rows << QVariant(v.mid(1)); }
        else if (k == "series") {
            need(4);
            closeSeries();
            cur["name"] = v[1]; cur["unit"] = v[2]; cur["xunit"] = v[3]; cur["goal"] = v[4];
        } else if (k == "point") {
            need(3);
            points << QVariantMap{{"x", v[1].toDouble()}, {"value", v[2].toDouble()},
                                  {"text", v[2]}, {"label", v[3]}};
        } else if (k == "caption") {
            need(3);
            // a caption's lines as the maker set them; the scene never rewraps them
            QString text = v[3];
            if (v.size() > 4 && !v[4].isEmpty())
                text += QLatin1Char('\n') + v[4];
            p.captions << Caption{v[1].toInt(), v[2].toInt(), text};
        } else if (k == "decision") {
            need(1);
            p.decisions << v[1].toInt();
        } else if (k == "audio") {
            need(3);
            p.audio << Audio{v[1].toLongLong(), v[2].toLongLong(), v[3]};
        } else {
            fail(QStringLiteral("%1:%2: unknown record '%3'").arg(path).arg(n).arg(k));
        }
    }
    closeScene();
    if (p.width < 16 || p.height < 16 || p.width % 2 || p.height % 2)
        fail(QStringLiteral("%1: the size must be even and at least 16 x 16").arg(path));
    if (p.fps < 1 || p.frames < 1 || p.scenes.isEmpty())
        fail(QStringLiteral("%1: needs fps, frames and at least one scene").arg(path));
    return p;
}

// The PCM of a WAV file, as espeak-ng writes it: 16-bit mono at 22050 Hz.
QByteArray wavSamples(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1").arg(path));
    const QByteArray all = f.readAll();
    if (all.size() < 12 || !all.startsWith("RIFF") || all.mid(8, 4) != "WAVE")
        fail(QStringLiteral("%1 is not a WAV file").arg(path));
    qsizetype at = 12;
    bool formatOk = false;
    while (at + 8 <= all.size()) {
        const QByteArray id = all.mid(at, 4);
        const quint32 len = qFromLittleEndian<quint32>(all.constData() + at + 4);
        const qsizetype body = at + 8;
        if (id == "fmt " && len >= 16) {
            const auto *d = all.constData() + body;
            formatOk = qFromLittleEndian<quint16>(d) == 1 && qFromLittleEndian<quint16>(d + 2) == 1
                    && qFromLittleEndian<quint32>(d + 4) == 22050 && qFromLittleEndian<quint16>(d + 14) == 16;
        } else if (id == "data") {
            if (!formatOk)
                fail(QStringLiteral("%1: expected 16-bit mono PCM at 22050 Hz").arg(path));
            // espeak-ng leaves the length unset when it writes to a pipe; take what is there.
            const qsizetype size = std::min<qsizetype>(len, all.size() - body) & ~qsizetype(1);
            return all.mid(body, size);
        }
        at = body + len + (len & 1);
    }
    fail(QStringLiteral("%1 holds no samples").arg(path));
}

int writeAudio(const Plan &p, const QString &out)
{
    const qint64 rate = 22050;
    const qint64 total = qint64(p.frames) * rate / p.fps;
    QByteArray pcm(total * 2, '\0');
    for (const Audio &a : p.audio) {
        const QByteArray s = wavSamples(a.file);
        // Speech longer than its scene stops where the scene does.
        const qint64 from = a.start * 2, to = std::min<qint64>(a.end * 2, pcm.size());
        if (from >= to)
            continue;
        // Each sentence is brought to the same peak, 5 dB under full scale: the voices
        // sound alike in level, and the encoder's overshoot (up to 2.5 dB at 48 kb/s)
        // stays under -1 dBTP.
        const qint64 n = std::min<qint64>(s.size(), to - from) / 2;
        const auto *in = reinterpret_cast<const qint16 *>(s.constData());
        int peak = 1;
        for (qint64 i = 0; i < n; ++i)
            peak = std::max(peak, std::abs(int(in[i])));
        const double gain = 0.56 * 32767 / peak;
        auto *outp = reinterpret_cast<qint16 *>(pcm.data() + from);
        for (qint64 i = 0; i < n; ++i)
            outp[i] = qint16(std::clamp(int(std::lround(in[i] * gain)), -32767, 32767));
    }
    QByteArray head;
    auto u32 = [&](quint32 x) { char b[4]; qToLittleEndian(x, b); head.append(b, 4); };
    auto u16 = [&](quint16 x) { char b[2]; qToLittleEndian(x, b); head.append(b, 2); };
    head += "RIFF"; u32(36 + pcm.size()); head += "WAVEfmt "; u32(16);
    u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
    head += "data"; u32(pcm.size());
    QFile f(out);
    if (!f.open(QIODevice::WriteOnly) || f.write(head) != head.size() || f.write(pcm) != pcm.size())
        fail(QStringLiteral("cannot write %1").arg(out));
    return 0;
}

// BT.601, limited range: what the encoder and the players assume for untagged SD video.
void toYuv420(const QImage &rgb, QByteArray &out)
{
    const int w = rgb.width(), h = rgb.height();
    out.resize(w * h * 3 / 2);
    auto *Y = reinterpret_cast<uchar *>(out.data());
    uchar *U = Y + w * h, *V = U + w * h / 4;
    for (int y = 0; y < h; ++y) {
        const auto *px = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        for (int x = 0; x < w; ++x)
            Y[y * w + x] = uchar((66 * qRed(px[x]) + 129 * qGreen(px[x]) + 25 * qBlue(px[x]) + 128 + 4096) >> 8);
    }
    for (int y = 0; y < h; y += 2) {
        const auto *a = reinterpret_cast<const QRgb *>(rgb.constScanLine(y));
        const auto *b = reinterpret_cast<const QRgb *>(rgb.constScanLine(y + 1));
        for (int x = 0; x < w; x += 2) {
            const int r = qRed(a[x]) + qRed(a[x + 1]) + qRed(b[x]) + qRed(b[x + 1]);
            const int g = qGreen(a[x]) + qGreen(a[x + 1]) + qGreen(b[x]) + qGreen(b[x + 1]);
            const int bl = qBlue(a[x]) + qBlue(a[x + 1]) + qBlue(b[x]) + qBlue(b[x + 1]);
            const int i = (y / 2) * (w / 2) + x / 2;
            U[i] = uchar((-38 * r - 74 * g + 112 * bl + 512 + 4 * 32768) >> 10);
            V[i] = uchar((112 * r - 94 * g - 18 * bl + 512 + 4 * 32768) >> 10);
        }
    }
}

// Where the frame's visible texts are drawn (their painted bounds, in frame pixels), and the
// chart points, axis ticks and flags by the objectName the scenes give them.
void reportItem(QQuickItem *item, qreal opacity, QJsonArray &out)
{
    if (!item->isVisible())
        return;
    opacity *= item->opacity();
    if (opacity <= 0.01)
        return;
    const QString name = item->objectName();
    QJsonObject o;
    QRectF r(0, 0, item->width(), item->height());
    if (item->inherits("QQuickText")) {
        const qreal cw = item->property("contentWidth").toReal(), ch = item->property("contentHeight").toReal();
        const int h = item->property("horizontalAlignment").toInt(), v = item->property("verticalAlignment").toInt();
        const qreal x = (h & Qt::AlignRight) ? item->width() - cw : (h & Qt::AlignHCenter) ? (item->width() - cw) / 2 : 0;
        const qreal y = (v & Qt::AlignBottom) ? item->height() - ch : (v & Qt::AlignVCenter) ? (item->height() - ch) / 2 : 0;
        r = QRectF(x, y, cw, ch);
        o["type"] = "text";
        o["text"] = item->property("text").toString();
    } else if (!name.isEmpty()) {
        o["type"] = "item";
    }
    if (!o.isEmpty()) {
        const QRectF m = item->mapRectToScene(r);
        o["name"] = name;
        o["x"] = m.x(); o["y"] = m.y(); o["w"] = m.width(); o["h"] = m.height();
        for (const char *p : {"value", "flag", "flagged", "goal", "yMin", "yMax"}) {
            const QVariant v = item->property(p);
            if (v.isValid())
                o[QLatin1String(p)] = QJsonValue::fromVariant(v);
        }
        out << o;
    }
    for (QQuickItem *c : item->childItems())
        reportItem(c, opacity, out);
}

class Renderer
{
public:
    Renderer(const Plan &plan, const QString &scenesDir) : m_plan(plan)
    {
        m_window.setColor(Qt::white);
        m_window.resize(plan.width, plan.height);
        m_window.create();
        QQmlComponent c(&m_engine, QUrl::fromLocalFile(QDir(scenesDir).filePath("Frame.qml")));
        QObject *o = c.create();
        if (!o)
            fail(QStringLiteral("cannot load the scenes: %1").arg(c.errorString()));
        m_root = qobject_cast<QQuickItem *>(o);
        if (!m_root)
            fail(QStringLiteral("Frame.qml must be an Item"));
        m_root->setParentItem(m_window.contentItem());
        m_root->setSize(QSizeF(plan.width, plan.height));
        m_root->setProperty("header", plan.header);
        m_root->setProperty("patient", plan.patient);
        m_window.show();
        for (int i = 0; i < plan.scenes.size(); ++i)
            m_reveal << schedule(i);
    }

    int sceneAt(int frame) const
    {
        int i = 0;
        for (int k = 0; k < m_plan.scenes.size(); ++k)
            if (m_plan.scenes[k].toMap()["first"].toInt() <= frame)
                i = k;
        return i;
    }
    int captionAt(int frame) const
    {
        for (int k = 0; k < m_plan.captions.size(); ++k)
            if (m_plan.captions[k].start <= frame && frame < m_plan.captions[k].end)
                return k;
        return -1;
    }
    // Motion lasts at most 0.6 s (a chart line 1.5 s) and at most a third of a short scene.
    int motionFrames(int scene, double seconds) const
    {
        const QVariantMap s = m_plan.scenes[scene].toMap();
        const int len = s["end"].toInt() - s["first"].toInt();
        return std::max(1, std::min(int(seconds * m_plan.fps + 0.5), len / 3));
    }
    // An element comes in over this many frames once the voice reaches it; the camera
    // moves on every third frame, a step under a pixel.
    static constexpr int kFade = 8, kCameraEvery = 3;
    struct Key {
        int scene, step, caption, reveal, camera;
        bool operator==(const Key &) const = default;
    };
    Key keyAt(int frame) const
    {
        const int s = sceneAt(frame);
        const int into = frame - m_plan.scenes[s].toMap()["first"].toInt();
        int reveal = 0;
        for (int at : m_reveal[s])
            reveal += std::clamp(frame - at, 0, kFade);
        return {s, std::min(into, std::max(motionFrames(s, 0.6), motionFrames(s, 1.5))), captionAt(frame),
                reveal, into / kCameraEvery};
    }
    bool inDecision(int frame) const
    {
        return m_plan.scenes[sceneAt(frame)].toMap()["kind"].toString() == QLatin1String("decision");
    }

    // When each element of a scene comes in: when a caption of the scene first names it (by
    // one of its keys, at that word's place in the caption), in the scene's order; elements
    // no caption names come in evenly between the named ones. All are in by the time the
    // voice is done with the scene, by 60 % of a scene, and before its decision second.
    QList<int> schedule(int scene)
    {
        const QVariantMap sm = m_plan.scenes[scene].toMap();
        const int first = sm["first"].toInt(), end = sm["end"].toInt();
        m_root->setProperty("scene", sm);
        const QVariantList keys = m_root->property("revealKeys").toList();
        m_root->setProperty("scene", QVariantMap{{"kind", "note"}, {"title", ""}});
        const int n = int(keys.size());
        QList<const Caption *> caps;
        for (const Caption &c : m_plan.captions)
            if (c.start >= first && c.start < end)
                caps << &c;
        int deadline = first + int(0.6 * (end - first));
        if (!caps.isEmpty()) {
            const Caption *last = caps.last();
            deadline = std::min(deadline, last->start + int(0.8 * (last->end - last->start)));
        }
        for (int d : m_plan.decisions)
            if (d >= first && d < end)
                deadline = std::min(deadline, d - m_plan.fps);
        deadline = std::max(first, deadline);
        QList<int> at(n, -1);
        int from = 0, earliest = first;
        for (int i = 0; i < n; ++i) {
            const QStringList ks = keys[i].toString().split(QLatin1Char('|'), Qt::SkipEmptyParts);
            for (int c = from; c < caps.size() && at[i] < 0; ++c) {
                const QString text = caps[c]->text.toLower();
                qsizetype best = -1;
                for (const QString &k : ks) {
                    const QRegularExpression word(QStringLiteral("(^|[^a-z0-9])%1($|[^a-z0-9])").arg(QRegularExpression::escape(k)));
                    const QRegularExpressionMatch m = word.match(text);
                    if (m.hasMatch() && (best < 0 || m.capturedStart() < best))
                        best = m.capturedStart();
                }
                if (best >= 0) {
                    const int t = caps[c]->start + int(0.7 * (caps[c]->end - caps[c]->start) * best / std::max<qsizetype>(1, text.size()));
                    if (t >= earliest && t <= deadline) {
                        at[i] = t; earliest = t; from = c;
                    }
                }
            }
        }
        // the rest evenly between their named neighbours (the scene's start and the deadline
        // at the ends)
        for (int i = 0; i < n; ++i) {
            if (at[i] >= 0)
                continue;
            int j = i;
            while (j < n && at[j] < 0)
                ++j;
            const int m = j - i;
            const int left = i > 0 ? at[i - 1] : first, right = j < n ? at[j] : deadline;
            for (int q = 0; q < m; ++q) {
                double part;
                if (i == 0 && j < n) part = double(q) / m;
                else if (i > 0 && j < n) part = double(q + 1) / (m + 1);
                else if (i > 0) part = double(q + 1) / m;
                else part = m > 1 ? double(q) / (m - 1) : 0;
                at[i + q] = left + int((right - left) * part);
            }
            i = j;
        }
        return at;
    }

    // Of the pairs of frames 2 s apart, the share showing the same picture; and the longest
    // run of one picture outside the decision scenes, in seconds. With the camera or not.
    QString stills() const
    {
        QList<Key> keys;
        for (int f = 0; f < m_plan.frames; ++f)
            keys << keyAt(f);
        auto same = [&](int a, int b, bool camera) {
            Key x = keys[a], y = keys[b];
            if (!camera) { x.camera = y.camera = 0; }
            return x == y;
        };
        QString out;
        for (bool camera : {true, false}) {
            const int gap = 2 * m_plan.fps;
            int pairs = 0, still = 0, run = 1, longest = 0;
            for (int f = 0; f + gap < m_plan.frames; f += gap) {
                ++pairs;
                still += same(f, f + gap, camera);
            }
            for (int f = 1; f < m_plan.frames; ++f) {
                run = same(f - 1, f, camera) && !inDecision(f) ? run + 1 : 1;
                longest = std::max(longest, run);
            }
            out += QStringLiteral("%1still share %2, longest still %3 s")
                       .arg(camera ? "" : "; without the camera: ")
                       .arg(pairs ? double(still) / pairs : 0, 0, 'f', 3)
                       .arg(double(longest) / m_plan.fps, 0, 'f', 1);
        }
        return out;
    }

    QImage render(const Key &k)
    {
        if (k.scene != m_scene) {
            m_root->setProperty("scene", m_plan.scenes[k.scene]);
            m_scene = k.scene;
        }
        m_root->setProperty("motion", std::min(1.0, double(k.step) / motionFrames(k.scene, 0.6)));
        m_root->setProperty("draw", std::min(1.0, double(k.step) / motionFrames(k.scene, 1.5)));
        m_root->setProperty("caption", k.caption >= 0 ? m_plan.captions[k.caption].text : QString());
        m_root->setProperty("reveal", double(k.reveal) / kFade);
        const int len = m_plan.scenes[k.scene].toMap()["end"].toInt() - m_plan.scenes[k.scene].toMap()["first"].toInt();
        m_root->setProperty("camera", std::min(1.0, double(k.camera * kCameraEvery) / std::max(1, len - 1)));
        QImage img = m_window.grabWindow();
        if (img.size() != QSize(m_plan.width, m_plan.height))
            fail(QStringLiteral("the frame came out %1 x %2").arg(img.width()).arg(img.height()));
        return img.convertToFormat(QImage::Format_RGB32);
    }

    const Plan &plan() const { return m_plan; }
    QJsonObject report()
    {
        QJsonArray items;
        reportItem(m_root, 1, items);
        const QRectF safe = m_root->property("safe").toRectF();
        return QJsonObject{{"width", m_plan.width}, {"height", m_plan.height},
                           {"safe", QJsonArray{safe.x(), safe.y(), safe.width(), safe.height()}},
                           {"captionTop", m_root->property("captionTop").toReal()},
                           {"headerHeight", m_root->property("headerHeight").toReal()},
                           {"items", items}};
    }

private:
    const Plan &m_plan;
    QQmlEngine m_engine;
    QQuickWindow m_window;
    QQuickItem *m_root = nullptr;
    int m_scene = -1;
    QList<QList<int>> m_reveal;
};

void writeAll(const QByteArray &b)
{
    const char *d = b.constData();
    qsizetype left = b.size();
    while (left > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, d, size_t(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(QStringLiteral("writing the frames: %1").arg(QString::fromLocal8Bit(strerror(errno))));
        }
        d += n; left -= n;
    }
}

void loadFonts(const QString &fontsDir)
{
    QString family;
    for (const char *name : {"OpenSans-Regular.ttf", "OpenSans-Bold.ttf", "OpenSans-Semibold.ttf"}) {
        const int id = QFontDatabase::addApplicationFont(QDir(fontsDir).filePath(QLatin1String(name)));
        if (id < 0)
            fail(QStringLiteral("cannot load the font %1 from %2").arg(QLatin1String(name), fontsDir));
        if (family.isEmpty())
            family = QFontDatabase::applicationFontFamilies(id).value(0);
    }
    // The art asks for the app's font name; the shipped font answers to it, as in the app.
    QFont::insertSubstitution(QStringLiteral("GothamBook"), family);
    QFont f(family);
    f.setPixelSize(14);
    QGuiApplication::setFont(f);
}

} // namespace

int main(int argc, char **argv)
{
    // Never a window on a screen, never a GPU: the same pictures on every machine.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("QSG_INFO", "0");
    QGuiApplication app(argc, argv);

    const QStringList args = app.arguments().mid(1);
    const QString mode = args.value(0);
    QString planPath, out;
    QList<int> frames;
    bool report = false;
    // By default the scenes beside the maker and the app's fonts, as found in the sources.
    QString scenesDir = QStringLiteral(SOLVANE_CASE_VIDEO_SCENES), fontsDir;
    for (int i = 1; i < args.size(); ++i) {
        const QString a = args[i];
        auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                fail(a + QStringLiteral(" needs a value"));
            return args[++i];
        };
        if (a == "--plan") planPath = value();
        else if (a == "--out") out = value();
        else if (a == "--frame") frames << value().toInt();
        else if (a == "--report") report = true;
        else if (a == "--scenes") scenesDir = value();
        else if (a == "--fonts") fontsDir = value();
        else fail(QStringLiteral("unknown argument %1").arg(a));
    }
    if (planPath.isEmpty() || (mode != "video" && mode != "audio" && mode != "frames" && mode != "stills"))
        fail(QStringLiteral("usage: case-scene-renderer video|audio|frames --plan FILE [--out PATH] [--frame N] [--scenes DIR] [--fonts DIR]"));
    const Plan plan = readPlan(planPath);
    if (mode == "audio") {
        if (out.isEmpty())
            fail(QStringLiteral("audio needs --out FILE"));
        return writeAudio(plan, out);
    }
    if (fontsDir.isEmpty())
        fontsDir = QDir(scenesDir).filePath("../../../app/art/fonts");
    loadFonts(fontsDir);
    Renderer r(plan, scenesDir);

    if (mode == "stills") {
        std::printf("%s\n", qPrintable(r.stills()));
        return 0;
    }
    if (mode == "frames") {
        if (out.isEmpty())
            fail(QStringLiteral("frames needs --out DIR"));
        QDir().mkpath(out);
        if (frames.isEmpty())
            for (const QVariant &s : plan.scenes) {
                const QVariantMap m = s.toMap();
                frames << std::min(m["end"].toInt(), plan.frames) - 1;
            }
        for (int f : frames) {
            if (f < 0 || f >= plan.frames)
                fail(QStringLiteral("frame %1 is outside the video").arg(f));
            const QString file = QDir(out).filePath(QStringLiteral("frame-%1.png").arg(f, 5, 10, QLatin1Char('0')));
            if (!r.render(r.keyAt(f)).save(file))
                fail(QStringLiteral("cannot write %1").arg(file));
            if (report) {
                QFile j(QString(file).replace(QLatin1String(".png"), QLatin1String(".json")));
                if (!j.open(QIODevice::WriteOnly) || j.write(QJsonDocument(r.report()).toJson()) < 0)
                    fail(QStringLiteral("cannot write %1").arg(j.fileName()));
            }
            std::printf("%s\n", qPrintable(file));
        }
        return 0;
    }

    QByteArray yuv;
    Renderer::Key last{-1, -1, -2, -1, -1};
    for (int f = 0; f < plan.frames; ++f) {
        const Renderer::Key k = r.keyAt(f);
        if (!(k == last)) {
            toYuv420(r.render(k), yuv);
            last = k;
        }
        writeAll(yuv);
    }
    std::fprintf(stderr, "stills: %s\n", qPrintable(r.stills()));
    return 0;
}
