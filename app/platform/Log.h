#pragma once
// Diagnostic entries from the layers below the shell. They log through this small interface,
// and the shell installs where the entries go (its remote logger, shell/RemoteLogger.h).
// Without a sink an entry is dropped. Never pass request bodies, headers or tokens.
#include <QString>
#include <QVariant>

namespace Log {

class Sink {
public:
    virtual ~Sink() = default;
    virtual void debug(const QString &text, const QVariant &className, const QVariant &functionName) = 0;
    virtual void error(const QString &text, const QVariant &className, const QVariant &functionName) = 0;
};

// The sink stays the caller's; nullptr drops every entry from then on.
void setSink(Sink *sink);
Sink *sink();

void debug(const QString &text, const QVariant &className = {}, const QVariant &functionName = {});
void error(const QString &text, const QVariant &className = {}, const QVariant &functionName = {});

}  // namespace Log
