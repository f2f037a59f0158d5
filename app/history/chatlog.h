#pragma once
// The log of what the pages show: every line filed or echoed goes to
// <folder>/<server>_<port>/<page>/<YYYY-MM-DD>.log as "HH:MM:SS text" in UTF-8, one line each
// (a backslash is written as \\, a CR, LF or other control byte as \r, \n or \xNN, as is 0x98,
// which the code page leaves unassigned, so every line reads back as the bytes it was), each
// written whole with one write, or not at all when the disk takes only part of it. Files are
// made 0600, folders 0700. Names from the server or the fields never become paths: <server> and
// <page> keep no '/', '\', "..", control, reserved or direction characters, and two different
// names never become one folder (see safeName()).
//
// The window only hands over the line's raw bytes; decoding and writing happen on a thread of
// the log's own, so a slow disk never holds the window up. What waits for the disk is bounded:
// past kMaxQueuedLines lines or kMaxQueuedBytes bytes the log stops, as it does when a file
// cannot be written; either is reported once through failed() and the chat goes on without the
// log. A received line waits as a view into its read's buffer, which its list keeps anyway: what
// the queue adds is about 100 bytes a line (and an echo's own copy).
//
// One program at a time writes a server's folder: each holds <folder>/<server>_<port>/tagchat.lock
// while it runs (from start for the server in the fields then), so two windows on one server never
// write each line twice, nor both their own lines as "Я>". The second is told, and logs the others.
//
// Asked to, the log first reads back the last lines each page logged for one server, on the same
// thread and before it writes anything, so what this run files is never read back as earlier.
#include "logtail.h"
#include "sharedbytes.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class ChatLogWriter;

class ChatLog : public QObject {
    Q_OBJECT
public:
    // What is read back at start: each page's last `lines` lines for this server.
    struct Replay {
        QString server;
        qint32 port = 0;
        int lines = 0;
    };
    explicit ChatLog(const QString &folder, QObject *parent = nullptr);
    ChatLog(const QString &folder, const Replay &replay, QObject *parent = nullptr);
    // Writes what is still queued before it returns, unless the disk takes more than half a
    // second: then the thread is left to end by itself, and what it had not written is lost.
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
    // The bytes a line's text was written from, or nothing when the text is not one the log
    // writes (logText(*readBack(t)) == t).
    static std::optional<QByteArray> readBack(QByteArrayView text);
    // A text that does not read back, as it stands: its UTF-8 in the code page, '?' for what the
    // code page cannot hold.
    static QByteArray asItStands(QByteArrayView text);
    // Where a server's lines go, <folder>/<server>_<port>, and a page's among them, .../<page>.
    static QString serverFolder(const QString &folder, const QString &server, qint32 port);
    static QString pageFolder(const QString &folder, const QString &server, qint32 port, int page);

signals:
    // The log cannot go on; emitted once, on the thread the log lives on.
    void failed(const QString &message);
    // A page's lines read back, oldest first; once per page, on the thread the log lives on.
    void earlierRead(int page, const std::vector<EarlierLine> &lines);
    // The log could not be read back; at most once, and the log goes on writing (a file that
    // then cannot be written is reported as such).
    void readFailed(const QString &message);
    // Another program writes a server's folder (it holds its tagchat.lock): this log writes none
    // of that server's lines. Once per server, and the log goes on for the others.
    void folderInUse(const QString &message);

private:
    std::unique_ptr<ChatLogWriter> m_writer;
    qint64 m_queued = 0;
};
