#pragma once
// platform/: the guard at each place Qt calls a handler: errors go to the error report, never through the loop.
#include "apperror.h"
#include <new>
#include <utility>

namespace platform {

// Where an error ends up once it has left its handler: the application's error report.
using ErrorSink = void (*)(const QString &message);
void setErrorSink(ErrorSink sink);
void deliverError(const QString &message);

// Wraps every place where Qt calls into our handlers: an error ends the handler, is reported,
// and never unwinds through Qt's event loop.
template <class F>
void guarded(F &&handler)
{
    try {
        std::forward<F>(handler)();
    } catch (const AppError &e) {
        deliverError(e.message());
    } catch (const std::bad_alloc &) {
        deliverError(QStringLiteral("Out of memory"));
    }
}

} // namespace platform
