#pragma once
// The relay's names mode as a translation, with no socket and no flow: what one client's block
// becomes for the others, given who that client is so far.
//   "#online"...      the seven bytes are dropped; what follows them is read as a block of its own
//   "#nickn" name     dropped; the rest is the client's name from now on (an empty one changes
//                     nothing), control bytes shown as "?"; the others are told "*** name вошёл"
//                     the first time and "*** old теперь name" when it changes
//   tag text          tag + name + "> " + text, "?" standing for a client with no name yet
//   shorter than a tag, unchanged
// Notices go on the first channel, "#chat1"; all their text is Windows-1251, as the clients' own.
#include <QByteArray>
#include <QByteArrayView>

namespace relay::names {

// Who a client is, as far as its blocks have said.
struct Speaker {
    bool named = false;
    QByteArray nickname;
};

// What goes to the others: nothing, a notice (never to the sender), or the message (to the
// sender too when the relay echoes).
struct Said {
    enum class Kind { Nothing, Notice, Message };
    Kind kind = Kind::Nothing;
    QByteArray bytes;
};

// The block from `speaker`, who may be named by it.
Said translate(Speaker &speaker, QByteArrayView block);
// What the others are told when a named client leaves.
QByteArray leftNotice(const Speaker &speaker);

} // namespace relay::names
