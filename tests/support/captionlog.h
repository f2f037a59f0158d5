#pragma once
// What the window's caption showed, change by change. An alert's ticks overwrite a caption
// within a second, and an error box can hold a test's eyes shut for longer than that, so
// tests that meet both read the log rather than the caption of the moment.
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPoint>
#include <QStringList>
#include <QWidget>

// The window's three captions: idle, connected, alert.
inline const QString kIdle = QStringLiteral("Client");
inline const QString kConnected = QStringLiteral("Client подключено");
inline const QString kAlert = QStringLiteral("Client подключено СООБЩЕНИЕ");

// Every caption change with the time it happened, from a chosen zero.
class CaptionLog : public QObject {
public:
    explicit CaptionLog(QWidget *window)
    {
        clock.start();
        connect(window, &QWidget::windowTitleChanged, this, [this](const QString &t) { changes.append({t, clock.elapsed()}); });
    }
    void restart()
    {
        changes.clear();
        clock.restart();
    }
    QStringList captions() const
    {
        QStringList out;
        for (const auto &c : changes)
            out << c.first;
        return out;
    }
    // Checks the caption changes against (caption, ms) with a generous tolerance.
    bool matches(const QList<QPair<QString, int>> &expected, QString *why) const
    {
        if (changes.size() != expected.size()) {
            *why = QStringLiteral("got %1").arg(describe());
            return false;
        }
        for (qsizetype i = 0; i < expected.size(); ++i) {
            if (changes[i].first != expected[i].first || qAbs(changes[i].second - expected[i].second) > 250) {
                *why = QStringLiteral("change %1 differs; got %2").arg(i).arg(describe());
                return false;
            }
        }
        return true;
    }
    QString describe() const
    {
        QStringList parts;
        for (const auto &c : changes)
            parts << QStringLiteral("%1@%2").arg(c.first).arg(c.second);
        return parts.join(", ");
    }
    QList<QPair<QString, qint64>> changes;
    QElapsedTimer clock;
};

#define VERIFY_CAPTIONS(log, ...)                                                                                     \
    do {                                                                                                              \
        QString why;                                                                                                  \
        QVERIFY2((log).matches(__VA_ARGS__, &why), qPrintable(why));                                                  \
    } while (0)

// A point on the window's bare background, clear of every control.
inline QPoint bareBackground() { return QPoint(345, 470); }

