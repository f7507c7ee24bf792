#pragma once
// The device's persistent key-value store; every write is flushed at once.
#include <QString>
#include <QVariant>

class DeviceStore {
public:
    static constexpr const char *Name = "solvaneSharedObjectDevice";
    static QVariant get(const QString &key, const QVariant &fallback = {});
    static bool has(const QString &key);
    static void set(const QString &key, const QVariant &value);
    // Where the store lives; tests point it at a temporary folder.
    static void setDirectory(const QString &dir);
    static QString filePath();
};
