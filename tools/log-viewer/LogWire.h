// One remote-log entry on the local channel: a single line of UTF-8 JSON,
//   {"method":"log"|"debug"|"error","args":[text, className, functionName]}\n
// where className and functionName are a string, "" or null.
// Shared by the app's logger (sender) and solvane-log-viewer (receiver); Qt Core only.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <optional>

namespace solvane::logwire {

inline constexpr char kChannelName[] = "__RLFC_LOG_CONN";

struct Entry
{
    QString method;                    // "log", "debug" or "error"
    QString text;
    std::optional<QString> className;  // nullopt travels as null
    std::optional<QString> functionName;

    friend bool operator==(const Entry &, const Entry &) = default;
};

inline bool isLevel(const QString &method)
{
    return method == QLatin1String("log") || method == QLatin1String("debug")
        || method == QLatin1String("error");
}

inline QJsonValue nameValue(const std::optional<QString> &name)
{
    return name ? QJsonValue(*name) : QJsonValue(QJsonValue::Null);
}

// The line to write, newline included. Compact JSON escapes control characters,
// so a text with line breaks still makes exactly one line.
inline QByteArray encode(const Entry &e)
{
    QJsonObject o;
    o.insert(QStringLiteral("method"), e.method);
    o.insert(QStringLiteral("args"),
             QJsonArray{e.text, nameValue(e.className), nameValue(e.functionName)});
    QByteArray line = QJsonDocument(o).toJson(QJsonDocument::Compact);
    line.append('\n');
    return line;
}

// Decodes one line (without or with its trailing "\n" / "\r\n"). On failure returns
// nullopt and, if `error` is given, a short reason.
inline std::optional<Entry> decode(QByteArrayView line, QString *error = nullptr)
{
    auto fail = [error](const QString &why) -> std::optional<Entry> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);

    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(line.toByteArray(), &perr);
    if (perr.error != QJsonParseError::NoError)
        return fail(QStringLiteral("not JSON (%1 at offset %2)")
                        .arg(perr.errorString())
                        .arg(perr.offset));
    if (!doc.isObject())
        return fail(QStringLiteral("not a JSON object"));
    const QJsonObject o = doc.object();

    const QJsonValue method = o.value(QLatin1String("method"));
    if (!method.isString() || !isLevel(method.toString()))
        return fail(QStringLiteral("\"method\" is not \"log\", \"debug\" or \"error\""));

    const QJsonValue argsValue = o.value(QLatin1String("args"));
    if (!argsValue.isArray())
        return fail(QStringLiteral("\"args\" is not an array"));
    const QJsonArray args = argsValue.toArray();
    if (args.size() != 3)
        return fail(QStringLiteral("\"args\" has %1 items, expected 3").arg(args.size()));
    if (!args.at(0).isString())
        return fail(QStringLiteral("the entry text is not a string"));

    Entry e;
    e.method = method.toString();
    e.text = args.at(0).toString();
    const char *what[] = {"class name", "function name"};
    std::optional<QString> *slot[] = {&e.className, &e.functionName};
    for (int i = 0; i < 2; ++i) {
        const QJsonValue v = args.at(i + 1);
        if (v.isString())
            *slot[i] = v.toString();
        else if (!v.isNull())
            return fail(QStringLiteral("the %1 is neither a string nor null")
                            .arg(QLatin1String(what[i])));
    }
    return e;
}

} // namespace solvane::logwire
