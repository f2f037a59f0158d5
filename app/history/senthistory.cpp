/*
 * Keeps sent texts in a bounded queue and a position in it that older and newer move; remember
 * ends any walk.
 */
#include "senthistory.h"

#include <utility>

void SentHistory::remember(const QString &text)
{
    m_at = -1;
    m_unsent.clear();
    if (text.isEmpty() || text.size() > kMaxChars || (!m_entries.empty() && m_entries.back() == text))
        return;
    m_entries.push_back(text);
    m_chars += text.size();
    // The new text alone fits both limits, so dropping from the front never removes it.
    while (int(m_entries.size()) > kMaxEntries || m_chars > kMaxChars) {
        m_chars -= m_entries.front().size();
        m_entries.pop_front();
    }
}

std::optional<QString> SentHistory::older(const QString &current)
{
    if (m_entries.empty() || m_at == 0)
        return std::nullopt;
    if (m_at < 0) {
        m_unsent = current;
        m_at = int(m_entries.size());
    }
    // With three entries the first step up shows index 2.
    return m_entries[size_t(--m_at)];
}

std::optional<QString> SentHistory::newer()
{
    if (m_at < 0)
        return std::nullopt;
    if (++m_at < int(m_entries.size()))
        return m_entries[size_t(m_at)];
    m_at = -1;
    return std::exchange(m_unsent, QString());
}
