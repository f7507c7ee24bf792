#include "ProfileOption.h"
#include "net/Endpoints.h"
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace ProfileOptions {
QString selectLabel() { return QStringLiteral("-- Select --"); }
QString otherLabel() { return QStringLiteral("Other"); }

QList<ProfileOption> parse(const QByteArray &body)
{
    QList<ProfileOption> out;
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    if (!doc.isArray())
        return out;
    for (const QJsonValue &v : doc.array()) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        out << ProfileOption{o.value(QStringLiteral("OptionTypeId")).toVariant(),
                             o.value(QStringLiteral("Text")).toString(),
                             o.value(QStringLiteral("Id")).toVariant()};
    }
    return out;
}

QList<ComboItem> comboList(const QList<ProfileOption> &options, int optionType)
{
    QList<ComboItem> list{{selectLabel(), 0}};
    const QString type = QString::number(optionType);
    for (const ProfileOption &o : options)
        if (Api::idText(o.OptionTypeId) == type)
            list << ComboItem{o.Text, o.Id};
    return list;
}
}
