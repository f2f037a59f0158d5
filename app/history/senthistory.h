#pragma once
// What was sent from one compose field, walked back and forth with Up and Down; the text being
// written when the walk began is kept and comes back at its end.
#include <QString>
#include <deque>
#include <optional>

class SentHistory {
public:
    // Texts kept at most, and characters in all: a huge paste sent once is not held on to.
    static constexpr int kMaxEntries = 100;
    static constexpr qsizetype kMaxChars = 256 * 1024;

    void remember(const QString &text);
    // The text to show after Up (older) or Down (newer); nothing when the walk is at its end.
    // `current` is what the field holds now.
    std::optional<QString> older(const QString &current);
    std::optional<QString> newer();
    int size() const { return int(m_entries.size()); }

private:
    std::deque<QString> m_entries; // oldest first
    qsizetype m_chars = 0;
    int m_at = -1; // the entry shown; -1: the unsent text
    QString m_unsent;
};
