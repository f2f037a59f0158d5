#pragma once
// platform/: the one error type a handler raises, carrying the text the user is shown.
#include <QString>
#include <exception>

namespace platform {

// The one error type handlers raise; it carries the exact text the user is shown.
class AppError : public std::exception {
public:
    explicit AppError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace platform
