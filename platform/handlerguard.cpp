/*
 * Hands each error message to the installed sink, or to Qt's warning log while none is set.
 */
#include "handlerguard.h"
#include <QDebug>

namespace platform {

namespace {
ErrorSink g_sink = nullptr;
}

void setErrorSink(ErrorSink sink) { g_sink = sink; }

void deliverError(const QString &message)
{
    if (g_sink)
        g_sink(message);
    else
        qWarning().noquote() << message;
}

} // namespace platform
