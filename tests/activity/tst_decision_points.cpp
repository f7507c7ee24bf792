// The seconds the case menu's player stops at are the course content's, read here on their own
// from the server's decision-points.json: the n-th stop of case c is the set "V<c>_C<n>".
#include "ActivityScript.h"
#include "activity/ActivityLoader.h"
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QTest>

class TestDecisionPoints : public QObject {
    Q_OBJECT

private slots:
    void playerStopsWhereTheContentSays()
    {
        QFile file(QStringLiteral(SOLVANE_DECISION_POINTS_FILE));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QJsonArray sets = QJsonDocument::fromJson(file.readAll()).array();
        QVERIFY(!sets.isEmpty());
        QMap<QString, int> content;  // topic -> second
        for (const auto &v : sets) {
            const QJsonObject s = v.toObject();
            if (s.value(QStringLiteral("topic")).toString() != QStringLiteral("Confidence"))
                content.insert(s.value(QStringLiteral("topic")).toString(), s.value(QStringLiteral("second")).toInt(-1));
        }

        ActivityRun run;
        run.open(0);
        QMap<QString, int> app;
        for (int c = 1; c <= ActivityLoader::CaseCount; ++c) {
            const QList<int> *stops = run.loader()->cuePointsFor(c);
            QVERIFY(stops);
            for (int i = 0; i < stops->size(); ++i)
                app.insert(QStringLiteral("V%1_C%2").arg(c).arg(i + 1), stops->at(i));
        }
        QCOMPARE(app, content);
    }
};

SOLVANE_TEST_MAIN(TestDecisionPoints)
#include "tst_decision_points.moc"
