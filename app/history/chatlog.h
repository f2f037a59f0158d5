#pragma once
// The log of what the pages show: every line filed or echoed goes to
// <folder>/<server>_<port>/<page>/<YYYY-MM-DD>.log as "HH:MM:SS text" in UTF-8, one line each
// (a CR, LF or other control byte in the text is written as \r, \n or \xNN, as is 0x98, which
// the code page leaves unassigned), each written whole with one write, or not at all when the
// disk takes only part of it. Files are made 0600, folders 0700. Names from the server or the
// fields never become paths: <server> and <page> keep no '/', '\', "..", control, reserved or
// direction characters, and two different names never become one folder (see safeName()).
//
// The window only hands over the line's raw bytes; decoding and writing happen on a thread of
// the log's own, so a slow disk never holds the window up. What waits for the disk is bounded:
// past kMaxQueuedLines lines or kMaxQueuedBytes bytes the log stops, as it does when a file
// cannot be written; either is reported once through failed() and the chat goes on without the
// log. A received line waits as a view into its read's buffer, which its list keeps anyway: what
// the queue adds is about 100 bytes a line (and an echo's own copy).
#include "sharedbytes.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>

class ChatLogWriter;

class ChatLog : public QObject {
    Q_OBJECT
public:
    explicit ChatLog(const QString &folder, QObject *parent = nullptr);
    // Writes what is still queued before it returns.
    ~ChatLog() override;

    static constexpr qint64 kMaxQueuedLines = 1'000'000;
    static constexpr qint64 kMaxQueuedBytes = qint64(1) << 30;

    // One line of a page (0-based channel index) as it arrived, with its arrival time (seconds
    // since 1970) and the server it came from or went to.
    void line(int page, const platform::SharedBytes &bytes, qint64 arrivedSecs, const QString &server, qint32 port);

    // Lines handed over, and lines the writer has finished with (written, or given up on).
    qint64 linesQueued() const { return m_queued; }
    qint64 linesDone() const;
    bool stopped() const;

    // What a name from the server or a page's caption becomes as one path component: itself when
    // it is safe as it is, else its characters that cannot stay as '_' and, after a '~', what
    // each was ("a/b" is "a_b~1-2f").
    static QString safeName(const QString &name);
    // The text of a line as the log writes it, without the time.
    static QByteArray logText(QByteArrayView bytes);
    static void appendLogText(QByteArray &out, QByteArrayView bytes);

signals:
    // The log cannot go on; emitted once, on the thread the log lives on.
    void failed(const QString &message);

private:
    std::unique_ptr<ChatLogWriter> m_writer;
    qint64 m_queued = 0;
};
