#include "linemarks.h"
#include "cp1251.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr qsizetype kMaxPatterns = 64;

// Letters (Latin, Cyrillic, Ёё) and digits of the code page.
constexpr std::array<bool, 256> makeWordBytes()
{
    std::array<bool, 256> t {};
    for (int b = 0; b < 256; ++b)
        t[size_t(b)] = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b >= 0xC0 || b == 0xA8
                       || b == 0xB8;
    return t;
}
constexpr std::array<bool, 256> kWordBytes = makeWordBytes();

// Where an address starts: folded, as it is written before what it names.
struct Prefix {
    const char *text;
    const char *scheme; // what it opens as
};
constexpr Prefix kPrefixes[] = {
    {"http://", "http"}, {"https://", "https"}, {"ftp://", "ftp"}, {"mailto:", "mailto"}, {"www.", nullptr},
};

// What ends an address: a space, a control character, a quote or angle bracket.
bool endsAddress(quint8 b)
{
    return b <= 0x20 || b == 0x7F || b == 0xA0 || b == '"' || b == '<' || b == '>';
}

// Bytes no address holds: a backslash (a Windows path in disguise) and the code page's one
// unassigned byte.
bool foreignToAddress(quint8 b) { return b == '\\' || b == 0x98; }

// Punctuation that ends a sentence rather than an address.
bool trailingPunctuation(quint8 b)
{
    return b == '.' || b == ',' || b == ';' || b == ':' || b == '!' || b == '?' || b == 0xBB; // »
}

char openingOf(quint8 b)
{
    switch (b) {
    case ')': return '(';
    case ']': return '[';
    case '}': return '{';
    default: return 0;
    }
}

bool startsWithFolded(QByteArrayView text, qsizetype at, const char *folded)
{
    const auto &fold = platform::fold1251Table();
    const qsizetype n = qsizetype(std::strlen(folded));
    if (text.size() - at < n)
        return false;
    for (qsizetype i = 0; i < n; ++i)
        if (char(fold[quint8(text[at + i])]) != folded[i])
            return false;
    return true;
}

// The end of an address that starts at `start` with its prefix of `prefixLength` bytes, or -1
// when what follows is not one.
qsizetype addressEnd(QByteArrayView text, qsizetype start, qsizetype prefixLength)
{
    qsizetype end = start + prefixLength;
    while (end < text.size() && !endsAddress(quint8(text[end])))
        ++end;
    for (qsizetype i = start; i < end; ++i)
        if (foreignToAddress(quint8(text[i])))
            return -1;
    // A sentence's full stop or a closing bracket that opened before the address is not its own.
    for (;;) {
        if (end <= start + prefixLength)
            break;
        const quint8 last = quint8(text[end - 1]);
        if (trailingPunctuation(last)) {
            --end;
            continue;
        }
        if (const char open = openingOf(last)) {
            const QByteArrayView inside = text.sliced(start, end - start);
            if (inside.count(open) < inside.count(char(last))) {
                --end;
                continue;
            }
        }
        break;
    }
    // Something must be named: a host (or a mailbox) starting with a letter or digit.
    if (end <= start + prefixLength || !LineMarks::isWordByte(quint8(text[start + prefixLength])))
        return -1;
    return end;
}

} // namespace

bool LineMarks::isWordByte(quint8 b) { return kWordBytes[b]; }

bool LineMarks::isOwnLine(QByteArrayView line)
{
    static const QByteArray own = platform::encode1251(u"Я>");
    return line.startsWith(own);
}

bool LineMarks::opensScheme(const QString &scheme)
{
    for (const Prefix &p : kPrefixes)
        if (p.scheme && scheme.compare(QLatin1String(p.scheme), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void LineMarks::setNickname(QByteArrayView nickname)
{
    m_nickname = nickname.toByteArray();
    index();
}

void LineMarks::setWords(const QList<QByteArray> &words)
{
    m_words = words;
    index();
}

void LineMarks::index()
{
    m_patterns.clear();
    m_startsWith.fill(0);
    auto add = [this](QByteArrayView bytes) {
        if (bytes.isEmpty() || qsizetype(m_patterns.size()) >= kMaxPatterns)
            return;
        QByteArray folded = platform::fold1251(bytes);
        if (std::find(m_patterns.begin(), m_patterns.end(), folded) != m_patterns.end())
            return;
        m_startsWith[quint8(folded[0])] |= quint64(1) << m_patterns.size();
        m_patterns.push_back(std::move(folded));
    };
    add(m_nickname);
    for (const QByteArray &w : std::as_const(m_words))
        add(w);
}

QByteArrayView LineMarks::lookedAt(QByteArrayView line) const
{
    line = line.first(qMin(line.size(), kLookedAt));
    const qsizetype nul = line.indexOf('\0');
    return nul >= 0 ? line.first(nul) : line;
}

template <class Found>
void LineMarks::eachMention(QByteArrayView line, Found &&found) const
{
    if (m_patterns.empty() || isOwnLine(line))
        return;
    const QByteArrayView text = lookedAt(line);
    const auto &fold = platform::fold1251Table();
    const qsizetype size = text.size();
    const auto *data = reinterpret_cast<const quint8 *>(text.data());
    // Only where no letter or digit comes right before can a whole word start: the rest of a word
    // is passed over at a look per byte.
    for (qsizetype i = 0; i < size;) {
        quint64 starting = m_startsWith[fold[data[i]]];
        while (starting) {
            const int p = __builtin_ctzll(starting);
            starting &= starting - 1;
            const QByteArray &want = m_patterns[size_t(p)];
            const qsizetype n = want.size();
            if (size - i < n)
                continue;
            qsizetype k = 1;
            while (k < n && char(fold[data[i + k]]) == want[k])
                ++k;
            // Whole: no letter or digit right after it either.
            if (k < n || (i + n < size && kWordBytes[data[i + n]]))
                continue;
            if (found(Span {i, n}))
                return;
            i += n - 1;
            break;
        }
        if (kWordBytes[data[i]]) {
            while (++i < size && kWordBytes[data[i]]) {
            }
        }
        ++i;
    }
}

bool LineMarks::isMention(QByteArrayView line) const
{
    bool any = false;
    eachMention(line, [&](Span) { return any = true; });
    return any;
}

std::vector<LineMarks::Span> LineMarks::mentionsIn(QByteArrayView line) const
{
    std::vector<Span> spans;
    eachMention(line, [&](Span s) {
        spans.push_back(s);
        return false;
    });
    return spans;
}

std::vector<LineMarks::Address> LineMarks::addressesIn(QByteArrayView line)
{
    std::vector<Address> found;
    QByteArrayView text = line.first(qMin(line.size(), kLookedAt));
    if (const qsizetype nul = text.indexOf('\0'); nul >= 0)
        text = text.first(nul);
    const auto &fold = platform::fold1251Table();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char c = char(fold[quint8(text[i])]);
        if (c != 'h' && c != 'f' && c != 'm' && c != 'w')
            continue;
        if (i > 0 && isWordByte(quint8(text[i - 1])))
            continue;
        for (const Prefix &p : kPrefixes) {
            if (!startsWithFolded(text, i, p.text))
                continue;
            const qsizetype end = addressEnd(text, i, qsizetype(std::strlen(p.text)));
            if (end < 0)
                break;
            const QString written = platform::decode1251(text.sliced(i, end - i));
            const QUrl url(p.scheme ? written : QStringLiteral("http://") + written, QUrl::TolerantMode);
            if (url.isValid() && opensScheme(url.scheme()) && (url.scheme() == QLatin1String("mailto") || !url.host().isEmpty())) {
                found.push_back({Span {i, end - i}, url});
                i = end - 1;
            }
            break;
        }
    }
    return found;
}
