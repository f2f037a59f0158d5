// Received blocks: any bytes at all may arrive from the server.
#include "fuzzcheck.h"
#include "protocol.h"
#include "sharedbytes.h"

#include <cstring>

namespace {

// Reference routing: only an exact "#chat1".."#chat3" prefix picks a channel other than the first.
int expectedChannel(const char *p, qsizetype n)
{
    if (n >= 6 && std::memcmp(p, "#chat", 5) == 0 && p[5] >= '1' && p[5] <= '3')
        return p[5] - '1';
    return 0;
}

// Reference for channelForTag: the whole view must be one of the three tags, nothing more.
int expectedChannelForTag(const char *p, qsizetype n)
{
    return n == 6 ? expectedChannel(p, n) : 0;
}

void checkBlock(const QByteArray &block)
{
    const qsizetype n = block.size();
    const QByteArrayView tag = chat::tagOf(block);
    // As the session, the window, the notifier and the relay take it: a view, or the read's buffer.
    const QByteArrayView body = chat::bodyOf(QByteArrayView(block));
    const platform::SharedBytes shared(block);
    const platform::SharedBytes sharedBody = chat::bodyOf(shared);

    FUZZ_CHECK(tag.size() == qMin(n, chat::kTagLength));
    FUZZ_CHECK(tag == QByteArrayView(block).first(tag.size()));
    FUZZ_CHECK(body == block.mid(chat::kTagLength));
    FUZZ_CHECK(body.size() == qMax<qsizetype>(0, n - chat::kTagLength));
    FUZZ_CHECK(sharedBody.view() == body && sharedBody.buffer().constData() == shared.buffer().constData());
    if (n >= chat::kTagLength)
        FUZZ_CHECK(tag.toByteArray() + body.toByteArray() == block);
    else
        FUZZ_CHECK(tag == QByteArrayView(block) && body.isEmpty());

    const int channel = chat::channelOf(block);
    FUZZ_CHECK(channel >= 0 && channel < chat::kChannelCount);
    FUZZ_CHECK(channel == expectedChannel(block.constData(), n));
    // A block routed away from channel 1 carries that channel's tag.
    if (channel != 0)
        FUZZ_CHECK(block.startsWith(chat::kChannelTags[size_t(channel)]));

    // Tags of other lengths (a prefix or a longer run of the block) never match.
    for (qsizetype len = 0; len <= qMin<qsizetype>(n, 8); ++len) {
        const int c = chat::channelForTag(QByteArrayView(block.constData(), len));
        FUZZ_CHECK(c >= 0 && c < chat::kChannelCount);
        FUZZ_CHECK(c == expectedChannelForTag(block.constData(), len));
    }
}

void checkComposing(const uint8_t *data, size_t size)
{
    if (size == 0)
        return;
    const int channel = data[0] % chat::kChannelCount;
    const QByteArray text(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));

    // What we send comes back to the same channel with the same text.
    const QByteArray message = chat::channelMessage(channel, text);
    FUZZ_CHECK(message.size() == chat::kTagLength + text.size());
    FUZZ_CHECK(chat::tagOf(message) == chat::kChannelTags[size_t(channel)]);
    FUZZ_CHECK(chat::channelOf(message) == channel);
    FUZZ_CHECK(chat::bodyOf(QByteArrayView(message)) == text);

    const QByteArray nick = chat::nicknameMessage(text);
    FUZZ_CHECK(nick == QByteArray("#nickn") + text);
    FUZZ_CHECK(chat::channelOf(nick) == 0 && chat::bodyOf(QByteArrayView(nick)) == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray block(reinterpret_cast<const char *>(data), qsizetype(size));
    checkBlock(block);
    checkComposing(data, size);

    static const bool fixedChecked = [] {
        FUZZ_CHECK(chat::presenceMessage() == QByteArray("#online"));
        FUZZ_CHECK(chat::channelOf(chat::presenceMessage()) == 0);
        FUZZ_CHECK(chat::channelOf(QByteArray()) == 0 && chat::bodyOf(QByteArrayView()).isEmpty());
        FUZZ_CHECK(chat::bodyOf(platform::SharedBytes()).isEmpty());
        return true;
    }();
    (void)fixedChecked;
    return 0;
}
