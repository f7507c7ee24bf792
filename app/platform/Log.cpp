#include "Log.h"

namespace Log {
namespace {
Sink *g_sink = nullptr;
}

void setSink(Sink *sink) { g_sink = sink; }
Sink *sink() { return g_sink; }

void debug(const QString &text, const QVariant &className, const QVariant &functionName)
{
    if (g_sink)
        g_sink->debug(text, className, functionName);
}

void error(const QString &text, const QVariant &className, const QVariant &functionName)
{
    if (g_sink)
        g_sink->error(text, className, functionName);
}

}  // namespace Log
