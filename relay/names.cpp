#include "names.h"

#include "protocol.h"

namespace relay::names {

namespace {

const QByteArray kPresence = chat::presenceMessage();
const QByteArray kPresenceTag = chat::tagOf(kPresence).toByteArray();
const QByteArray kNicknameTag = chat::nicknameMessage({});
const QByteArray kUnnamed = QByteArrayLiteral("?");
const QByteArray kSaidBy = QByteArrayLiteral("> ");

// The notices' words in Windows-1251, the clients' code page.
const QByteArray kNoticeStart = QByteArrayLiteral("*** ");
const QByteArray kCame = QByteArrayLiteral(" \xE2\xEE\xF8\xB8\xEB");         // " вошёл"
const QByteArray kNowCalled = QByteArrayLiteral(" \xF2\xE5\xEF\xE5\xF0\xFC "); // " теперь "
const QByteArray kLeft = QByteArrayLiteral(" \xE2\xFB\xF8\xE5\xEB");         // " вышел"

Said notice(const QByteArray &text) { return {Said::Kind::Notice, chat::kChannelTags[0] + kNoticeStart + text}; }

// Control bytes would let a name break the notice line it is put into.
QByteArray shownName(QByteArray name)
{
    for (char &ch : name) {
        if (uchar(ch) < 0x20 || uchar(ch) == 0x7F)
            ch = '?';
    }
    return name;
}

} // namespace

Said translate(Speaker &speaker, QByteArrayView block)
{
    while (block.startsWith(kPresence))
        block = block.sliced(kPresence.size()); // a seven-byte message; what follows is read on
    if (block.isEmpty())
        return {};
    const QByteArrayView tag = chat::tagOf(block);
    if (tag == kPresenceTag)
        return {};
    if (tag == kNicknameTag) {
        const QByteArray name = shownName(chat::bodyOf(block).toByteArray());
        if (name.isEmpty() || (speaker.named && name == speaker.nickname))
            return {};
        const QByteArray text = speaker.named ? speaker.nickname + kNowCalled + name : name + kCame;
        speaker.named = true;
        speaker.nickname = name;
        return notice(text);
    }
    if (block.size() < chat::kTagLength)
        return {Said::Kind::Message, block.toByteArray()}; // no tag, no text: nothing to put a name to
    const QByteArray &name = speaker.named ? speaker.nickname : kUnnamed;
    const QByteArrayView body = chat::bodyOf(block);
    QByteArray out;
    out.reserve(block.size() + name.size() + kSaidBy.size());
    out.append(tag).append(name).append(kSaidBy).append(body);
    return {Said::Kind::Message, out};
}

QByteArray leftNotice(const Speaker &speaker) { return notice(speaker.nickname + kLeft).bytes; }

} // namespace relay::names
