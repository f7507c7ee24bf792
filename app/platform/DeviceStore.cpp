#include "DeviceStore.h"
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

namespace {
QString &dirOverride()
{
    static QString d;
    return d;
}
}

void DeviceStore::setDirectory(const QString &dir) { dirOverride() = dir; }

QString DeviceStore::filePath()
{
    QString dir = dirOverride();
    if (dir.isEmpty())
        dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(dir);
    return QDir(dir).filePath(QString::fromLatin1(Name) + QStringLiteral(".ini"));
}

QVariant DeviceStore::get(const QString &key, const QVariant &fallback)
{
    QSettings s(filePath(), QSettings::IniFormat);
    return s.value(key, fallback);
}

bool DeviceStore::has(const QString &key)
{
    QSettings s(filePath(), QSettings::IniFormat);
    return s.contains(key);
}

void DeviceStore::set(const QString &key, const QVariant &value)
{
    QSettings s(filePath(), QSettings::IniFormat);
    s.setValue(key, value);
    s.sync();
}
