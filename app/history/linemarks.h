#pragma once
// history/: what in a line stands out: a mention of the user (the nickname or one of the words
// the user chose, as a whole word) and the addresses it holds. Over the line's Windows-1251
// bytes, case folded as the find bar folds; only what a row can show is looked at, so a huge
// block costs what a short line does.
#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QUrl>
#include <array>
#include <vector>

class LineMarks {
public:
    // The bytes of a line looked at: what a row shows of it at most.
    static constexpr qsizetype kLookedAt = 2048;

    // In Windows-1251, as sent; empty ones are left out.
    void setNickname(QByteArrayView nickname);
    void setWords(const QList<QByteArray> &words);
    QByteArray nickname() const { return m_nickname; }
    bool isEmpty() const { return m_patterns.empty(); }

    // A line that names the user: the nickname or a word, with no letter or digit right before or
    // after it. Own lines ("Я>…") never do.
    bool isMention(QByteArrayView line) const;
    struct Span {
        qsizetype start = 0, length = 0;
        bool operator==(const Span &o) const { return start == o.start && length == o.length; }
    };
    // Where the nickname and the words are in the line, first to last.
    std::vector<Span> mentionsIn(QByteArrayView line) const;

    // An address in a line: its bytes, and what opening it opens ("www." opens as http://).
    struct Address {
        Span span;
        QUrl url;
    };
    static std::vector<Address> addressesIn(QByteArrayView line);
    // The schemes an address may have, and so the only ones ever opened.
    static bool opensScheme(const QString &scheme);

    static bool isOwnLine(QByteArrayView line);
    // A letter (Latin, Cyrillic, Ёё) or a digit of the code page.
    static bool isWordByte(quint8 b);

private:
    QByteArrayView lookedAt(QByteArrayView line) const;
    // Calls found(span) for each whole-word match until it returns true.
    template <class Found>
    void eachMention(QByteArrayView line, Found &&found) const;
    void index();

    QByteArray m_nickname;
    QList<QByteArray> m_words;
    std::vector<QByteArray> m_patterns; // folded
    // For each folded byte, which patterns start with it (bit i: pattern i; the first 64).
    std::array<quint64, 256> m_startsWith {};
};
