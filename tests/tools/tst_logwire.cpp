// Wire format and printed form of remote-log entries.
#include "LogViewer.h"
#include "LogWire.h"

#include <QTest>

using solvane::logwire::Entry;
using Name = std::optional<QString>;
Q_DECLARE_METATYPE(Entry)

class TestLogWire : public QObject
{
    Q_OBJECT
private slots:
    void roundTrip_data()
    {
        QTest::addColumn<Entry>("entry");
        QTest::addColumn<QString>("printed");
        QTest::newRow("start-up, no names")
            << Entry{"debug", "Logger is UP", std::nullopt, std::nullopt}
            << "[debug] Logger is UP  (-, -)";
        QTest::newRow("empty names")
            << Entry{"debug", "x", QString(""), QString("")} << "[debug] x  (\"\", \"\")";
        QTest::newRow("question slides")
            << Entry{"debug", "0  -->  2", QString("QuestionSlideContainer"), QString("onFadeOut_EH")}
            << "[debug] 0  -->  2  (QuestionSlideContainer, onFadeOut_EH)";
        QTest::newRow("error, class only")
            << Entry{"error", "securityError", QString("RemoteLogger"), std::nullopt}
            << "[error] securityError  (RemoteLogger, -)";
        QTest::newRow("line breaks stay on one line")
            << Entry{"log", "a\nb\r\tc\x01", QString("C\nx"), std::nullopt}
            << "[log] a\\nb\\r\\tc\\x01  (C\\nx, -)";
        QTest::newRow("non-ASCII and JSON specials")
            << Entry{"error", QString::fromUtf8("faultHandler : \"eGFR ≥ 20\" \\ ü"), std::nullopt, QString("f")}
            << QString::fromUtf8("[error] faultHandler : \"eGFR ≥ 20\" \\ ü  (-, f)");
        QTest::newRow("empty text") << Entry{"log", "", std::nullopt, std::nullopt} << "[log]   (-, -)";
    }
    void roundTrip()
    {
        QFETCH(Entry, entry);
        QFETCH(QString, printed);
        const QByteArray line = solvane::logwire::encode(entry);
        QVERIFY(line.endsWith('\n'));
        QCOMPARE(line.count('\n'), 1);
        QString why;
        const auto back = solvane::logwire::decode(line, &why);
        QVERIFY2(back.has_value(), qPrintable(why));
        QVERIFY(*back == entry);
        QCOMPARE(solvane::logviewer::formatEntry(*back), printed);
    }

    // Lines as another sender may write them.
    void decodeAccepts_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<Entry>("entry");
        QTest::newRow("method first, CRLF")
            << QByteArray(R"({"method":"log","args":["t",null,""]})" "\r\n")
            << Entry{"log", "t", std::nullopt, QString("")};
        QTest::newRow("spaces, no newline")
            << QByteArray(R"( { "args" : [ "t" , "C" , "f" ] , "method" : "error" } )")
            << Entry{"error", "t", QString("C"), QString("f")};
        QTest::newRow("extra keys ignored")
            << QByteArray(R"({"method":"debug","args":["t",null,null],"seq":4})")
            << Entry{"debug", "t", std::nullopt, std::nullopt};
    }
    void decodeAccepts()
    {
        QFETCH(QByteArray, line);
        QFETCH(Entry, entry);
        QString why;
        const auto got = solvane::logwire::decode(line, &why);
        QVERIFY2(got.has_value(), qPrintable(why));
        QVERIFY(*got == entry);
    }

    void decodeRejects_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << QByteArray("") << "not JSON";
        QTest::newRow("garbage") << QByteArray("hello") << "not JSON";
        QTest::newRow("truncated") << QByteArray(R"({"method":"log","args":["t")") << "not JSON";
        QTest::newRow("bad UTF-8") << QByteArray("{\"method\":\"log\",\"args\":[\"\xff\xfe\",null,null]}")
                                   << "not JSON";
        QTest::newRow("array") << QByteArray(R"(["log","t",null,null])") << "not a JSON object";
        QTest::newRow("no method") << QByteArray(R"({"args":["t",null,null]})") << "\"method\"";
        QTest::newRow("unknown level") << QByteArray(R"({"method":"warn","args":["t",null,null]})") << "\"method\"";
        QTest::newRow("level case") << QByteArray(R"({"method":"LOG","args":["t",null,null]})") << "\"method\"";
        QTest::newRow("args missing") << QByteArray(R"({"method":"log"})") << "\"args\" is not an array";
        QTest::newRow("args object") << QByteArray(R"({"method":"log","args":{}})") << "\"args\" is not an array";
        QTest::newRow("two args") << QByteArray(R"({"method":"log","args":["t",null]})") << "has 2 items";
        QTest::newRow("four args") << QByteArray(R"({"method":"log","args":["t",null,null,1]})") << "has 4 items";
        QTest::newRow("text null") << QByteArray(R"({"method":"log","args":[null,null,null]})") << "entry text";
        QTest::newRow("text number") << QByteArray(R"({"method":"log","args":[3,null,null]})") << "entry text";
        QTest::newRow("class number") << QByteArray(R"({"method":"log","args":["t",1,null]})") << "class name";
        QTest::newRow("function bool") << QByteArray(R"({"method":"log","args":["t",null,true]})") << "function name";
    }
    void decodeRejects()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, reason);
        QString why;
        QVERIFY(!solvane::logwire::decode(line, &why).has_value());
        QVERIFY2(why.contains(reason), qPrintable(why));
    }
};

QTEST_APPLESS_MAIN(TestLogWire)
#include "tst_logwire.moc"
