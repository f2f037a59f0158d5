#include "protocol.h"
#include "sharedbytes.h"
#include <QTest>

class TestProtocol : public QObject {
    Q_OBJECT
private slots:
    void composes_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("presence") << chat::presenceMessage() << QByteArray("#online");
        QTest::newRow("nickname") << chat::nicknameMessage("  \xCF\xE5") << QByteArray("#nickn  \xCF\xE5");
        QTest::newRow("channel 1") << chat::channelMessage(0, "hi") << QByteArray("#chat1hi");
        QTest::newRow("channel 2") << chat::channelMessage(1, "hi") << QByteArray("#chat2hi");
        QTest::newRow("channel 3 with NUL") << chat::channelMessage(2, QByteArray("a\0b", 3)) << QByteArray("#chat3a\0b", 9);
    }
    void composes()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, bytes);
        QCOMPARE(message, bytes);
    }

    void routes_data()
    {
        QTest::addColumn<QByteArray>("block");
        QTest::addColumn<int>("channel");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("channel 1") << QByteArray("#chat1hello") << 0 << QByteArray("hello");
        QTest::newRow("channel 2") << QByteArray("#chat2hello") << 1 << QByteArray("hello");
        QTest::newRow("channel 3") << QByteArray("#chat3hello") << 2 << QByteArray("hello");
        QTest::newRow("tag only") << QByteArray("#chat3") << 2 << QByteArray();
        QTest::newRow("other sixth character") << QByteArray("#chat4hello") << 0 << QByteArray("hello");
        QTest::newRow("chatX") << QByteArray("#chatXhi") << 0 << QByteArray("hi");
        QTest::newRow("other letter case") << QByteArray("#CHAT2hello") << 0 << QByteArray("hello");
        QTest::newRow("presence from server") << QByteArray("#online") << 0 << QByteArray("e");
        QTest::newRow("short block") << QByteArray("#ch") << 0 << QByteArray();
        QTest::newRow("empty block") << QByteArray() << 0 << QByteArray();
        QTest::newRow("two messages in one read") << QByteArray("#chat2ab#chat3cd") << 1 << QByteArray("ab#chat3cd");
        QTest::newRow("second half of a split read") << QByteArray("llo, world") << 0 << QByteArray("orld");
        QTest::newRow("NUL and 0x98 in body") << QByteArray("#chat3\0\x98\xff", 9) << 2 << QByteArray("\0\x98\xff", 3);
        QTest::newRow("NUL inside tag") << QByteArray("#chat\0x", 7) << 0 << QByteArray("x");
    }
    void routes()
    {
        QFETCH(QByteArray, block);
        QFETCH(int, channel);
        QFETCH(QByteArray, body);
        QCOMPARE(chat::channelOf(block), channel);
        QCOMPARE(chat::bodyOf(QByteArrayView(block)).toByteArray(), body);
        // The read's own bytes, as the window files them: the same body, no copy.
        const platform::SharedBytes read(block);
        const platform::SharedBytes shared = chat::bodyOf(read);
        QCOMPARE(shared.toByteArray(), body);
        QCOMPARE(shared.buffer().constData(), read.buffer().constData());
        QCOMPARE(chat::tagOf(block).toByteArray() + body, block);
    }
};

QTEST_APPLESS_MAIN(TestProtocol)
#include "test_protocol.moc"
