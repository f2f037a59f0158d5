// The relay's names mode as a translation: what each block of one client becomes for the others,
// with no socket.
#include "cp1251.h"
#include "names.h"

#include <QTest>

using relay::names::Said;

namespace {

// "N:text" a notice, "M:text" a message, "-" nothing; the text readable, sent as Windows-1251.
QString shown(const Said &said)
{
    switch (said.kind) {
    case Said::Kind::Nothing: return QStringLiteral("-");
    case Said::Kind::Notice: return QStringLiteral("N:") + platform::decode1251(said.bytes);
    case Said::Kind::Message: return QStringLiteral("M:") + platform::decode1251(said.bytes);
    }
    // Reached only if kind holds a value outside the three above; the empty string matches no
    // expected entry, so the row fails.
    return {};
}

} // namespace

class TestRelayNames : public QObject {
    Q_OBJECT
private slots:
    // One client's blocks in turn, and what the others get for each.
    void translates_data()
    {
        QTest::addColumn<QStringList>("blocks");
        QTest::addColumn<QStringList>("said");
        QTest::newRow("presence is dropped") << QStringList{"#online"} << QStringList{"-"};
        // The leading presences are stripped and the rest is handled as one block: #chat2 stays in
        // front, then ?> stands in for the missing name, then hi.
        QTest::newRow("presence twice, then a message in the same read")
            << QStringList{"#online#online#chat2hi"} << QStringList{"M:#chat2?> hi"};
        QTest::newRow("a message before any name") << QStringList{"#chat3hello"} << QStringList{"M:#chat3?> hello"};
        // The notice goes out on #chat1, while a message keeps the tag it came with.
        QTest::newRow("a name, then a message")
            << QStringList{"#nicknПетя", "#chat1привет"} << QStringList{"N:#chat1*** Петя вошёл", "M:#chat1Петя> привет"};
        QTest::newRow("a new name") << QStringList{"#nicknПетя", "#nicknПётр", "#chat2x"}
                                    << QStringList{"N:#chat1*** Петя вошёл", "N:#chat1*** Петя теперь Пётр", "M:#chat2Пётр> x"};
        QTest::newRow("the same name again") << QStringList{"#nicknПетя", "#nicknПетя"}
                                             << QStringList{"N:#chat1*** Петя вошёл", "-"};
        QTest::newRow("an empty name changes nothing") << QStringList{"#nickn", "#chat1a"} << QStringList{"-", "M:#chat1?> a"};
        // The newline and the 0x7f byte each become one question mark, and the cleaned name is
        // what later messages carry.
        QTest::newRow("control bytes in a name") << QStringList{"#nickna\nb\x7f", "#chat1c"}
                                                 << QStringList{"N:#chat1*** a?b? вошёл", "M:#chat1a?b?> c"};
        // Three characters cannot hold a six-character tag, so the block passes unchanged, with no
        // name put in.
        QTest::newRow("shorter than a tag") << QStringList{"#ch"} << QStringList{"M:#ch"};
        QTest::newRow("a tag with no text") << QStringList{"#chat2"} << QStringList{"M:#chat2?> "};
        QTest::newRow("any other tag keeps it") << QStringList{"#xxxxxhey"} << QStringList{"M:#xxxxx?> hey"};
        // Six characters are enough to count as presence; the final e of #online is not required.
        QTest::newRow("the presence tag alone") << QStringList{"#onlin"} << QStringList{"-"};
    }
    void translates()
    {
        QFETCH(QStringList, blocks);
        QFETCH(QStringList, said);
        // One speaker serves the whole row, since it carries the name from block to block; a fresh
        // one per block would turn Петя> back into ?>.
        relay::names::Speaker speaker;
        QStringList got;
        for (const QString &block : blocks)
            got << shown(relay::names::translate(speaker, platform::encode1251(block)));
        // Each block adds exactly one entry, so a dropped block still needs its "-" in the
        // expected list.
        QCOMPARE(got, said);
    }

    void leaving()
    {
        relay::names::Speaker speaker;
        // Called only for its effect on the speaker, whose name the leaving notice then uses.
        relay::names::translate(speaker, platform::encode1251(u"#nicknПетя"));
        QCOMPARE(platform::decode1251(relay::names::leftNotice(speaker)), QStringLiteral("#chat1*** Петя вышел"));
    }
};

QTEST_APPLESS_MAIN(TestRelayNames)
#include "test_relay_names.moc"
