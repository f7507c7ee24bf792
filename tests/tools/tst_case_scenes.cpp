// The case videos' scene renderer, run as the maker runs it: one frame of every scene kind at
// two small sizes, checked in the picture and in the renderer's report of where it drew.
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <functional>

namespace {

// One scene of each kind, 40 frames each at 15 fps, with long texts where a scene could
// let them run out of its card, flagged and unflagged rows, and a trend whose values sit
// on the axis's ticks.
const char *const kScenes[] = {
    "scene\t{0}\ttitle\tCase 9: Test Patient, 50",
    "line\tSimulated primary care clinic - a routine review with a rather long description of why the patient came in today",
    "line\tType 2 diabetes, diagnosed 2 years ago",
    "scene\t{1}\tconsultation\tIn the consulting room",
    "line\t“I take the metformin, mostly. On night shifts my meals",
    "line\tare all over the place - vending machines, a lot of coffee, and whatever is left in the canteen.”",
    "line\t“My dad had a heart attack at sixty. I don't want that.”",
    "line\t“Anything that helps with the weight would be great, honestly, I have tried everything.”",
    "line\tWalks 30 minutes most days",
    "scene\t{2}\tvitals\tVitals",
    "row\tvital\tBlood pressure\t132/82\tmmHg\t< 130/80\thigh",
    "row\tvital\tHeart rate\t76\t/min\t\t",
    "row\tvital\tWeight\t102\tkg\t\t",
    "row\tvital\tBody mass index with a long name\t33\tkg/m²\t18.5-24.9\thigh",
    "row\tvital\tWaist\t112\tcm\t< 102\thigh",
    "line\tFeet: pulses present, monofilament sensation normal",
    "scene\t{3}\tlabs\tLabs",
    "row\tlab\tA1C\t8.4\t%\tgoal < 7\thigh",
    "row\tlab\tFasting plasma glucose\t168\tmg/dL\t80-130\thigh",
    "row\tlab\teGFR\t85\tmL/min/1.73 m²\t≥ 60\t",
    "row\tlab\tPotassium\t3.1\tmmol/L\t3.5-5.0\tlow",
    "row\tlab\tUACR\t12\tmg/g\t< 30\t",
    "line\tNo heart disease, no kidney disease, no retinopathy",
    "scene\t{4}\ttrend\tA1C over two years",
    "series\tA1C\t%\tmonths since diagnosis\t< 7",
    "point\t0\t7\tdiagnosis",
    "point\t6\t6.5\t6 mo",
    "point\t12\t7.5\t12 mo",
    "point\t18\t8\t18 mo",
    "point\t24\t8.5\ttoday",
    "series\tFasting glucose\tmg/dL\tdays on basal insulin\tgoal 80-130",
    "point\t0\t250\tday 0",
    "point\t3\t200\tday 3",
    "point\t6\t150\tday 6",
    "point\t9\t100\tday 9",
    "point\t12\t50\tday 12",
    "scene\t{5}\tmedicines\tCurrent treatment",
    "row\tmedicine\tMetformin\t1,000 mg twice daily\tby mouth, with meals\t",
    "row\tmedicine\tA GLP-1 receptor agonist with a long name\t0.25 mg weekly\tinjection under the skin, stepped up every 4 weeks\tnew",
    "row\tmedicine\tGlimepiride\t4 mg daily\tby mouth\tstopped",
    "row\tmedicine\tAtorvastatin\t40 mg daily\tby mouth\tchanged",
    "scene\t{6}\tdecision\tDecision point: his A1C target",
    "line\tYoung, no hypoglycaemia risk factors, long life expectancy.",
    "line\tWhat A1C target suits him?",
    "scene\t{7}\tclosing\tCase 9 - key points",
    "line\tAn individual A1C target: below 7 % suits a younger patient",
    "line\twithout hypoglycaemia risk factors.",
    "line\tIntensify promptly when above target.",
    "line\tChoose agents that lower glucose with weight loss and low hypoglycaemia risk; check A1C again about 3 months after a change.",
    "scene\t{8}\tnote\tThe plan",
    "line\tWeekly GLP-1 receptor agonist added to metformin",
    "line\tStart low, step the dose up every 4 weeks",
    "line\tExpect nausea at first: smaller meals, stop eating when full",
    "line\tNo routine glucose checks needed: hypoglycaemia risk is low",
    "line\tInjection technique taught by the practice nurse",
    "line\tBlood pressure goal below 130/80 mmHg, LDL cholesterol goal below 70 mg/dL, both checked at the next visit",
    "line\tA follow-up call in six weeks",
    "line\tSick days (vomiting, not drinking): pause the SGLT2 inhibitor, keep the basal insulin, check glucose and ketones more often",
    "line\tGlucose checked before every drive; glucose kept in the cab; glucagon prescribed and his wife shown how to use it",
    "line\tMetformin: full dose while eGFR stays above 45; reduced to at most 1,000 mg/day at eGFR 30-45, stopped below 30",
    "line\tA small early dip in eGFR is expected after the SGLT2 inhibitor starts; recheck in 2-4 weeks",
};
const QStringList kKinds = {"title", "consultation", "vitals", "labs", "trend", "medicines", "decision", "closing", "note"};
constexpr int kSceneFrames = 40;

struct Shot {
    QImage image;
    QJsonObject report;
    QList<QJsonObject> items(const QString &type = {}, const QString &name = {}) const
    {
        QList<QJsonObject> out;
        for (const QJsonValue &v : report["items"].toArray()) {
            const QJsonObject o = v.toObject();
            if ((type.isEmpty() || o["type"].toString() == type) && (name.isEmpty() || o["name"].toString() == name))
                out << o;
        }
        return out;
    }
};
QRectF rectOf(const QJsonObject &o) { return {o["x"].toDouble(), o["y"].toDouble(), o["w"].toDouble(), o["h"].toDouble()}; }

// What is wrong with where a frame's texts are: two drawn over each other, one crossed by a
// chart's axis, one outside the picture or in the caption band.
QStringList misplaced(const Shot &s)
{
    QStringList out;
    const int W = s.image.width(), H = s.image.height();
    const double captionTop = s.report["captionTop"].toDouble();
    QList<QJsonObject> texts;
    for (const QJsonObject &t : s.items("text"))
        if (!t["text"].toString().trimmed().isEmpty())
            texts << t;
    auto what = [](const QJsonObject &t) {
        const QRectF r = rectOf(t);
        return QStringLiteral("'%1' (%2) at %3,%4 %5x%6").arg(t["text"].toString().left(30), t["name"].toString())
            .arg(r.x(), 0, 'f', 0).arg(r.y(), 0, 'f', 0).arg(r.width(), 0, 'f', 0).arg(r.height(), 0, 'f', 0);
    };
    for (int i = 0; i < texts.size(); ++i) {
        const QRectF a = rectOf(texts[i]).adjusted(1, 1, -1, -1);
        if (a.left() < -0.5 || a.top() < -0.5 || a.right() > W + 0.5 || a.bottom() > H + 0.5)
            out << "outside the picture: " + what(texts[i]);
        if (texts[i]["name"].toString() != "captionText" && a.bottom() > captionTop + 0.5)
            out << "in the caption band: " + what(texts[i]);
        for (int j = i + 1; j < texts.size(); ++j)
            if (a.intersects(rectOf(texts[j]).adjusted(1, 1, -1, -1)))
                out << what(texts[i]) + " and " + what(texts[j]) + " overlap";
        for (const QJsonObject &axis : s.items("item", "axisLine"))
            if (a.intersects(rectOf(axis)))
                out << what(texts[i]) + " is crossed by an axis";
    }
    return out;
}

} // namespace

class TestCaseScenes : public QObject
{
    Q_OBJECT
    QTemporaryDir m_dir;
    QHash<QString, Shot> m_shots;        // "kind WxH"

    QString planFor(int w, int h)
    {
        QString text = QStringLiteral("size\t%1\t%2\nfps\t15\nframes\t%3\nheader\tCase 9 of 9 · Test Patient, 50\npatient\t2\n")
                           .arg(w).arg(h).arg(kKinds.size() * kSceneFrames);
        int scene = 0;
        for (const char *line : kScenes) {
            QString l = QString::fromUtf8(line);
            if (l.startsWith("scene\t")) {
                const int first = scene * kSceneFrames;
                l.replace(QStringLiteral("{%1}").arg(scene), QStringLiteral("%1\t%2").arg(first).arg(first + kSceneFrames));
                ++scene;
            }
            text += l + '\n';
        }
        // a caption over every scene, as long as two caption lines allow
        for (int i = 0; i < kKinds.size(); ++i)
            text += QStringLiteral("caption\t%1\t%2\tHis blood pressure is one thirty two over eighty two, and he weighs one hundred and two kilograms.\n")
                        .arg(i * kSceneFrames).arg((i + 1) * kSceneFrames);
        return text;
    }

    QHash<QString, Shot> m_real;         // "caseN-profile frame-NNNNN"

    // Every scene of the six real scripts, at both real sizes, at its last frame (everything
    // the voice brings in is in): the maker's pictures with the renderer's reports.
    void makeReal()
    {
        const QString out = m_dir.filePath("real");
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SOLVANE_SCENE_RENDERER", QStringLiteral(CASE_SCENE_RENDERER));
        p.setProcessEnvironment(env);
        p.start("bash", {QStringLiteral(CASE_VIDEO_MAKER), "--no-video", "--no-voice", "--out", m_dir.filePath("plans"), "--frames", out});
        QVERIFY(p.waitForFinished(-1));
        QVERIFY2(p.exitCode() == 0 && p.exitStatus() == QProcess::NormalExit, p.readAllStandardError().constData());
        const QDir dir(out);
        for (const QString &video : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QString &png : QDir(dir.filePath(video)).entryList({"*.png"})) {
                Shot s;
                QVERIFY(s.image.load(dir.filePath(video + '/' + png)));
                QFile j(dir.filePath(video + '/' + QString(png).replace(".png", ".json")));
                QVERIFY(j.open(QIODevice::ReadOnly));
                s.report = QJsonDocument::fromJson(j.readAll()).object();
                m_real[video + ' ' + png.chopped(4)] = s;
            }
    }

private slots:
    void initTestCase()
    {
        makeReal();
        QVERIFY(m_dir.isValid());
        for (const QSize size : {QSize(500, 326), QSize(640, 350)}) {
            const QString tag = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
            const QString plan = m_dir.filePath(tag + ".plan"), out = m_dir.filePath(tag);
            QFile f(plan);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(planFor(size.width(), size.height()).toUtf8());
            f.close();
            QStringList args{"frames", "--plan", plan, "--out", out, "--report"};
            for (int i = 0; i < kKinds.size(); ++i)   // once the scene's motion has settled
                args << "--frame" << QString::number(i * kSceneFrames + kSceneFrames - 5);
            QProcess p;
            p.start(QStringLiteral(CASE_SCENE_RENDERER), args);
            QVERIFY(p.waitForFinished(-1));
            QVERIFY2(p.exitCode() == 0 && p.exitStatus() == QProcess::NormalExit, p.readAllStandardError().constData());
            for (int i = 0; i < kKinds.size(); ++i) {
                const QString base = QStringLiteral("%1/frame-%2").arg(out).arg(i * kSceneFrames + kSceneFrames - 5, 5, 10, QLatin1Char('0'));
                Shot s;
                QVERIFY(s.image.load(base + ".png"));
                QFile j(base + ".json");
                QVERIFY(j.open(QIODevice::ReadOnly));
                s.report = QJsonDocument::fromJson(j.readAll()).object();
                QCOMPARE(s.image.size(), size);
                m_shots[kKinds[i] + ' ' + tag] = s;
            }
        }
    }

    void scene_data()
    {
        QTest::addColumn<QString>("key");
        for (const QString &size : {"500x326", "640x350"})
            for (const QString &kind : kKinds)
                QTest::newRow(qPrintable(kind + ' ' + size)) << kind + ' ' + size;
    }

    // What every kind must hold: something drawn in the scene's area, every text inside the
    // picture and clear of the caption band, the caption inside the safe area.
    void scene()
    {
        QFETCH(QString, key);
        const Shot &s = m_shots[key];
        const QImage &img = s.image;
        const int W = img.width(), H = img.height();
        const double captionTop = s.report["captionTop"].toDouble(), header = s.report["headerHeight"].toDouble();

        // not blank: the scene's area is not one colour
        // and something is written in it
        QSet<QRgb> colours;
        int ink = 0, total = 0;
        for (int y = int(header) + 2; y < int(captionTop); ++y)
            for (int x = 0; x < W; ++x, ++total) {
                colours << (img.pixel(x, y) & 0xf0f0f0);
                ink += qGray(img.pixel(x, y)) < 110;
            }
        QVERIFY2(colours.size() > 8 && ink > total / 200, qPrintable(QStringLiteral("%1 colours, %2 of %3 pixels dark").arg(colours.size()).arg(ink).arg(total)));

        const QList<QJsonObject> texts = s.items("text");
        QVERIFY(!texts.isEmpty());
        for (const QJsonObject &t : texts) {
            if (t["text"].toString().trimmed().isEmpty())
                continue;
            const QRectF r = rectOf(t);
            const QString what = QStringLiteral("'%1' (%2) at %3,%4 %5x%6").arg(t["text"].toString().left(40), t["name"].toString())
                                     .arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
            QVERIFY2(r.left() >= -0.5 && r.top() >= -0.5 && r.right() <= W + 0.5 && r.bottom() <= H + 0.5, qPrintable("outside the picture: " + what));
            if (t["name"].toString() == "captionText")
                continue;
            if (t["name"].toString() != "headerText" && t["name"].toString() != "disclaimer")
                QVERIFY2(r.top() >= header - 0.5, qPrintable("under the header: " + what));
            QVERIFY2(r.bottom() <= captionTop + 0.5, qPrintable("runs into the captions: " + what));
        }

        // no two texts of the scene drawn over each other
        for (int i = 0; i < texts.size(); ++i)
            for (int j = i + 1; j < texts.size(); ++j) {
                const QRectF a = rectOf(texts[i]).adjusted(1, 1, -1, -1), b = rectOf(texts[j]).adjusted(1, 1, -1, -1);
                if (texts[i]["text"].toString().trimmed().isEmpty() || texts[j]["text"].toString().trimmed().isEmpty())
                    continue;
                QVERIFY2(!a.intersects(b), qPrintable(QStringLiteral("'%1' (%2) and '%3' (%4) overlap")
                                                          .arg(texts[i]["text"].toString().left(30), texts[i]["name"].toString(),
                                                               texts[j]["text"].toString().left(30), texts[j]["name"].toString())));
            }

        const QJsonArray safe = s.report["safe"].toArray();
        const QRectF safeRect(safe[0].toDouble(), safe[1].toDouble(), safe[2].toDouble(), safe[3].toDouble());
        QVERIFY(safeRect.width() < W && safeRect.height() < H);
        const QList<QJsonObject> captions = s.items("text", "captionText");
        QCOMPARE(captions.size(), 1);
        const QRectF c = rectOf(captions[0]);
        QVERIFY2(c.width() > 0 && safeRect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(c),
                 qPrintable(QStringLiteral("caption at %1,%2 %3x%4").arg(c.x()).arg(c.y()).arg(c.width()).arg(c.height())));
        QVERIFY(c.top() >= captionTop - 0.5);
        const QList<QJsonObject> box = s.items("item", "captionBox");
        QCOMPARE(box.size(), 1);
        QVERIFY(safeRect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(rectOf(box[0])));
        // the caption is drawn: light text over the dark box
        int light = 0;
        for (int y = int(c.top()); y < int(c.bottom()); ++y)
            for (int x = int(c.left()); x < int(c.right()); ++x)
                light += qGray(img.pixel(x, y)) > 200;
        QVERIFY2(light > 50, qPrintable(QString::number(light)));
    }

    // No text of a real scene over another, under a chart's axis, or out of its place.
    void realScenes_data()
    {
        QTest::addColumn<QString>("key");
        QStringList keys = m_real.keys();
        keys.sort();
        for (const QString &k : keys)
            QTest::newRow(qPrintable(k)) << k;
    }
    void realScenes()
    {
        QFETCH(QString, key);
        const QStringList wrong = misplaced(m_real[key]);
        QVERIFY2(wrong.isEmpty(), qPrintable(wrong.join("; ")));
    }
    void realScenesAll()
    {
        // three cases in two sizes, every scene of each
        QSet<QString> videos;
        for (const QString &k : m_real.keys())
            videos << k.section(' ', 0, 0);
        QCOMPARE(videos.size(), 6);
        QVERIFY2(m_real.size() >= 6 * 12, qPrintable(QString::number(m_real.size())));
        // a chart point without a goal is not coloured as good news: case 3's A1C and weight
        int charts = 0;
        for (auto it = m_real.cbegin(); it != m_real.cend(); ++it)
            for (const QJsonObject &p : it.value().items("item", "trendPoint")) {
                ++charts;
                const QColor c = it.value().image.pixelColor(rectOf(p).center().toPoint());
                if (!p["flagged"].toBool() && !p["goal"].toBool())
                    QVERIFY2(!(c.green() > c.red() + 40 && c.green() > c.blue() + 20),
                             qPrintable(QStringLiteral("%1: a point of %2 without a goal drawn green (%3)").arg(it.key()).arg(p["value"].toDouble()).arg(c.name())));
            }
        QVERIFY(charts > 0);
    }

    // The chart's points sit at the height of the tick that reads their value, and are
    // drawn there; the ones outside the goal band are marked.
    void trendPoints_data() { QTest::addColumn<QString>("size"); QTest::newRow("500x326") << "500x326"; QTest::newRow("640x350") << "640x350"; }
    void trendPoints()
    {
        QFETCH(QString, size);
        const Shot &s = m_shots["trend " + size];
        const QList<QJsonObject> all = s.items("item", "trendPoint");
        QCOMPARE(all.size(), 10);
        const QList<QJsonObject> panels = s.items("item", "trendPanel");
        QCOMPARE(panels.size(), 2);
        // the goals: below 7 %, then 80-130 mg/dL with its ends inside
        const std::function<bool(double)> outside[] = {[](double v) { return v >= 7; },
                                                       [](double v) { return v < 80 || v > 130; }};
        for (int panel = 0; panel < 2; ++panel) {
            QHash<double, double> tickY;
            QList<QJsonObject> points;
            for (const QJsonObject &t : s.items("text", "yTick"))
                if (rectOf(panels[panel]).contains(rectOf(t).center()))
                    tickY[t["value"].toDouble()] = rectOf(t).center().y();
            for (const QJsonObject &p : all)
                if (rectOf(panels[panel]).contains(rectOf(p).center()))
                    points << p;
            QCOMPARE(points.size(), 5);
            double lastX = -1;
            for (const QJsonObject &p : points) {
                const double v = p["value"].toDouble();
                const QPointF at = rectOf(p).center();
                QVERIFY2(tickY.contains(v), qPrintable(QStringLiteral("no tick reads %1").arg(v)));
                QVERIFY2(std::abs(at.y() - tickY[v]) <= 1.5, qPrintable(QStringLiteral("%1 drawn at y %2, its tick at %3").arg(v).arg(at.y()).arg(tickY[v])));
                QVERIFY(at.x() > lastX);
                lastX = at.x();
                // drawn: the point's own colour at its centre
                const QColor px = s.image.pixelColor(at.toPoint());
                QVERIFY2(px.saturation() > 80, qPrintable(QStringLiteral("%1 at %2,%3 is %4").arg(v).arg(at.x()).arg(at.y()).arg(px.name())));
                QCOMPARE(p["flagged"].toBool(), outside[panel](v));
            }
            QVERIFY2(tickY.size() >= 3, qPrintable(QString::number(tickY.size())));
            // the points are equally far apart in time here
            const double step = rectOf(points[1]).center().x() - rectOf(points[0]).center().x();
            for (int i = 2; i < points.size(); ++i)
                QVERIFY(std::abs(rectOf(points[i]).center().x() - rectOf(points[i - 1]).center().x() - step) <= 1.0);
        }
    }

    // A flagged row shows its flag next to it, an unflagged one shows none.
    void flags_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("rowName");
        QTest::addColumn<QString>("itemName");
        QTest::addColumn<QStringList>("flags");   // per row, in order: "" or the flag's text
        for (const QString &size : {"500x326", "640x350"}) {
            QTest::newRow(qPrintable("vitals " + size)) << "vitals " + size << "vitalCard" << "flagText"
                                                        << QStringList{"HIGH", "", "", "HIGH", "HIGH"};
            QTest::newRow(qPrintable("labs " + size)) << "labs " + size << "labRow" << "flagText"
                                                      << QStringList{"H", "H", "", "L", ""};
        }
    }
    void flags()
    {
        QFETCH(QString, key);
        QFETCH(QString, rowName);
        QFETCH(QString, itemName);
        QFETCH(QStringList, flags);
        const Shot &s = m_shots[key];
        const QList<QJsonObject> rows = s.items("item", rowName);
        QCOMPARE(rows.size(), flags.size());
        const QList<QJsonObject> shown = s.items("text", itemName);
        for (int i = 0; i < rows.size(); ++i) {
            const QRectF row = rectOf(rows[i]);
            QString found;
            for (const QJsonObject &f : shown)
                if (row.contains(rectOf(f).center()))
                    found = f["text"].toString();
            QCOMPARE(found, flags[i]);
        }
    }
};

QTEST_GUILESS_MAIN(TestCaseScenes)
#include "tst_case_scenes.moc"
