// What in a line is a mention of the user and what is an address, over the line's bytes.
#include "cp1251.h"
#include "linemarks.h"

#include <QTest>

namespace {
// The marks are found over code page 1251 bytes, where a letter takes one byte, so a span counted
// in bytes has the same numbers as a position in the Cyrillic text written here.
QByteArray cp(QStringView text) { return platform::encode1251(text); }
}

// Qt Test runs mention() and address() once per row of the _data slot that bears the same name
// plus "_data", so renaming one of a pair means renaming the other.
class TestLineMarks : public QObject {
    Q_OBJECT
private slots:
    void mention_data();
    void mention();
    void mentionSpans();
    void address_data();
    void address();
    void addressesInOneLine();
    void onlyWhatARowShowsIsLookedAt();
};

void TestLineMarks::mention_data()
{
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("mention");
    const QStringList none;
    QTest::newRow("alone") << "petya" << none << "petya" << true;
    QTest::newRow("start") << "petya" << none << "petya look at this" << true;
    QTest::newRow("end") << "petya" << none << "vasya> hi petya" << true;
    QTest::newRow("after punctuation") << "petya" << none << "vasya> (petya), look" << true;
    QTest::newRow("before punctuation") << "petya" << none << "vasya> petya: look" << true;
    QTest::newRow("other case") << "Petya" << none << "vasya> PETYA!" << true;
    QTest::newRow("inside a longer word") << "petya" << none << "vasya> petyas" << false;
    QTest::newRow("longer word before") << "petya" << none << "vasya> superpetya" << false;
    QTest::newRow("digit after") << "petya" << none << "vasya> petya2" << false;
    QTest::newRow("digit before") << "petya" << none << "vasya> 2petya" << false;
    // The characters next to a hit decide whether it is a whole word: letters and digits join it
    // to a longer one, an underscore does not.
    QTest::newRow("underscore is no letter") << "petya" << none << "vasya> _petya_" << true;
    QTest::newRow("cyrillic case") << "Петя" << none << "Вася> ПЕТЯ, привет" << true;
    QTest::newRow("cyrillic inside a word") << "Петя" << none << "Вася> Петями" << false;
    QTest::newRow("cyrillic letter after latin") << "petya" << none << "vasya> petyaж" << false;
    // In the code page Ё and ё are 0xA8 and 0xB8, outside the run 0xC0–0xFF that holds the other
    // Russian letters, and 0x10 apart where those are 0x20. Folding case by one fixed distance
    // would miss this pair.
    QTest::newRow("yo folded") << "Пётр" << none << "Вася> ПЁТР тут" << true;
    QTest::newRow("yo is not ye") << "Пётр" << none << "Вася> Петр тут" << false;
    // The ё after "Пет" must count as a letter though its byte lies outside the main run;
    // otherwise "Пет" would pass for a whole word here.
    QTest::newRow("yo is a letter") << "Пет" << none << "Вася> Пётр" << false;
    // A line that begins with "Я>" is the user's own and is no mention, even though the ">" before
    // the nickname would do as a word boundary.
    QTest::newRow("own line") << "petya" << none << "Я>petya look" << false;
    QTest::newRow("own line of a word") << "petya" << QStringList {"срочно"} << "Я>срочно" << false;
    // An empty nickname must match nothing, not the empty text found at any position.
    QTest::newRow("no nickname") << "" << none << "vasya> hi" << false;
    QTest::newRow("word") << "petya" << QStringList {"срочно", "deploy"} << "vasya> Срочно всем" << true;
    QTest::newRow("second word") << "petya" << QStringList {"срочно", "deploy"} << "vasya> DEPLOY now" << true;
    QTest::newRow("word inside a word") << "petya" << QStringList {"deploy"} << "vasya> redeployed" << false;
    QTest::newRow("word without a nickname") << "" << QStringList {"deploy"} << "vasya> deploy" << true;
    // The hit at 0 fails because "c" follows it, so the search has to go on to the one at 4
    // instead of giving up on the line.
    QTest::newRow("after a second try") << "ab" << none << "abc ab" << true;
    QTest::newRow("nickname with a space") << "Петя Иванов" << none << "Вася> петя иванов, ты где" << true;
    // The neighbours count even when the nickname itself has no letters: x and y touch it here,
    // while spaces surround it in the next row.
    QTest::newRow("nickname of marks") << "[*]" << none << "vasya> x[*]y" << false;
    QTest::newRow("nickname of marks alone") << "[*]" << none << "vasya> [*] y" << true;
    // The length is given because the text holds a NUL, at which fromUtf8 would otherwise stop: 6
    // bytes of "vasya>", the NUL, a space and 5 of "petya" make 13.
    QTest::newRow("after a NUL") << "petya" << none << QString::fromUtf8("vasya>\0 petya", 13) << false;
}

void TestLineMarks::mention()
{
    QFETCH(QString, nickname);
    QFETCH(QStringList, words);
    QFETCH(QString, line);
    QFETCH(bool, mention);
    LineMarks marks;
    marks.setNickname(cp(nickname));
    QList<QByteArray> bytes;
    for (const QString &w : words)
        bytes << cp(w);
    marks.setWords(bytes);
    QCOMPARE(marks.isMention(cp(line)), mention);
    // The yes-or-no answer and the list of spans must agree for the same line.
    QCOMPARE(!marks.mentionsIn(cp(line)).empty(), mention);
}

void TestLineMarks::mentionSpans()
{
    LineMarks marks;
    marks.setNickname(cp(u"Петя"));
    marks.setWords({cp(u"срочно")});
    const std::vector<LineMarks::Span> spans = marks.mentionsIn(cp(u"Вася> петя, срочно! Петя"));
    // Start and length in bytes: "Вася> " takes 0–5, "петя" 6–9, "срочно" 12–17 and the last
    // "Петя" 20–23. Spans come in the order of the line, so the word's hit stands between the two
    // of the nickname.
    const std::vector<LineMarks::Span> want {{6, 4}, {12, 6}, {20, 4}};
    QCOMPARE(spans, want);
}

void TestLineMarks::address_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("address"); // as written in the line; empty: none
    QTest::addColumn<QString>("opens");
    QTest::newRow("https") << "petya look at https://example.org/doc please" << "https://example.org/doc"
                           << "https://example.org/doc";
    QTest::newRow("http") << "http://example.org" << "http://example.org" << "http://example.org";
    QTest::newRow("scheme in capitals") << "HTTPS://Example.org/A" << "HTTPS://Example.org/A" << "https://example.org/A";
    QTest::newRow("ftp") << "get ftp://ftp.example.org/pub/x.tar" << "ftp://ftp.example.org/pub/x.tar"
                         << "ftp://ftp.example.org/pub/x.tar";
    QTest::newRow("mailto") << "write mailto:petya@example.org." << "mailto:petya@example.org"
                            << "mailto:petya@example.org";
    QTest::newRow("www") << "see www.example.org/a?b=1&c=2" << "www.example.org/a?b=1&c=2"
                         << "http://www.example.org/a?b=1&c=2";
    QTest::newRow("full stop") << "see https://example.org/doc." << "https://example.org/doc" << "https://example.org/doc";
    QTest::newRow("punctuation run") << "see https://example.org/doc?!..." << "https://example.org/doc"
                                     << "https://example.org/doc";
    QTest::newRow("comma then cyrillic") << "смотри https://example.org/doc, пожалуйста" << "https://example.org/doc"
                                         << "https://example.org/doc";
    QTest::newRow("colon and semicolon") << "https://example.org/a; https://" << "https://example.org/a"
                                         << "https://example.org/a";
    QTest::newRow("inside brackets") << "(see https://example.org/doc)" << "https://example.org/doc"
                                     << "https://example.org/doc";
    QTest::newRow("its own brackets") << "https://en.wikipedia.org/wiki/Tag_(metadata)"
                                      << "https://en.wikipedia.org/wiki/Tag_(metadata)"
                                      << "https://en.wikipedia.org/wiki/Tag_(metadata)";
    // A closing bracket stays only if its opening one is inside the address: of the two at the
    // end, the first closes "(x" and is kept, the second belongs to the text around.
    QTest::newRow("its own brackets, inside brackets") << "(https://e.org/Tag_(x))" << "https://e.org/Tag_(x)"
                                                       << "https://e.org/Tag_(x)";
    QTest::newRow("square bracket") << "[https://example.org]" << "https://example.org" << "https://example.org";
    QTest::newRow("guillemets") << "ссылка «https://example.org/док»." << "https://example.org/док"
                                << "https://example.org/%D0%B4%D0%BE%D0%BA";
    QTest::newRow("quote ends it") << "href=\"https://example.org/a\"" << "https://example.org/a"
                                   << "https://example.org/a";
    QTest::newRow("angle brackets") << "<https://example.org/a>" << "https://example.org/a" << "https://example.org/a";
    QTest::newRow("tab ends it") << "https://example.org/a\tb" << "https://example.org/a" << "https://example.org/a";
    QTest::newRow("cyrillic right after") << "https://example.org/путь дальше" << "https://example.org/путь"
                                          << "https://example.org/%D0%BF%D1%83%D1%82%D1%8C";
    QTest::newRow("glued to a word before") << "xhttps://example.org" << "" << "";
    QTest::newRow("glued www") << "awww.example.org" << "" << "";
    QTest::newRow("nothing named") << "https:// x" << "" << "";
    // Once the trailing full stops are dropped, nothing is left after "www" to name a host.
    QTest::newRow("only a full stop named") << "see www.." << "" << "";
    QTest::newRow("file") << "file:///etc/passwd" << "" << "";
    QTest::newRow("file on a host") << "file://host/share/run.exe" << "" << "";
    QTest::newRow("javascript") << "javascript:alert(1)" << "" << "";
    QTest::newRow("data") << "data:text/html,<b>x</b>" << "" << "";
    QTest::newRow("smb") << "smb://host/share" << "" << "";
    QTest::newRow("unc path") << "\\\\host\\share\\run.exe" << "" << "";
    QTest::newRow("backslash inside") << "http://example.org\\..\\x" << "" << "";
    QTest::newRow("other scheme") << "ssh://host" << "" << "";
    QTest::newRow("scheme without slashes") << "http:example.org" << "" << "";
}

void TestLineMarks::address()
{
    QFETCH(QString, line);
    QFETCH(QString, address);
    QFETCH(QString, opens);
    const QByteArray bytes = cp(line);
    const std::vector<LineMarks::Address> found = LineMarks::addressesIn(bytes);
    // The row expects no address. The return keeps the checks below from calling front() on an
    // empty vector.
    if (address.isEmpty()) {
        QVERIFY2(found.empty(), qPrintable(found.empty() ? QString() : found.front().url.toString()));
        return;
    }
    QCOMPARE(found.size(), size_t(1));
    const LineMarks::Address &a = found.front();
    // The span indexes the encoded bytes, so they are cut first and decoded after.
    QCOMPARE(platform::decode1251(QByteArrayView(bytes).sliced(a.span.start, a.span.length)), address);
    QCOMPARE(a.url.toString(QUrl::FullyEncoded), opens);
}

void TestLineMarks::addressesInOneLine()
{
    const QByteArray line = cp(u"a http://a.org, b www.b.org; и mailto:c@c.org!");
    const std::vector<LineMarks::Address> found = LineMarks::addressesIn(line);
    QCOMPARE(found.size(), size_t(3));
    QCOMPARE(found[0].url.toString(), QStringLiteral("http://a.org"));
    QCOMPARE(found[1].url.toString(), QStringLiteral("http://www.b.org"));
    QCOMPARE(found[2].url.toString(), QStringLiteral("mailto:c@c.org"));
    // The unassigned byte makes what holds it no address.
    QVERIFY(LineMarks::addressesIn(QByteArray("http://a.org/\x98x")).empty());
    // The scheme is passed without its colon and matched whatever its case; an empty one, as a
    // relative URL has, is refused below.
    QVERIFY(LineMarks::opensScheme(QStringLiteral("HTTPS")));
    for (const char *scheme : {"file", "javascript", "data", "smb", "ssh", ""})
        QVERIFY2(!LineMarks::opensScheme(QLatin1String(scheme)), scheme);
}

void TestLineMarks::onlyWhatARowShowsIsLookedAt()
{
    LineMarks marks;
    marks.setNickname("petya");
    // With the 6 bytes of " petya" the line is exactly kLookedAt long, so the nickname's last
    // letter is the last byte looked at.
    QByteArray line(LineMarks::kLookedAt - 6, 'x');
    line += " petya";
    QVERIFY(marks.isMention(line));
    // One byte more in front pushes the final "a" out, and the "pety" that remains is no mention.
    line.insert(0, ' ');
    QVERIFY(!marks.isMention(line)); // its last byte is past what a row shows
    QByteArray withAddress(LineMarks::kLookedAt - 10, ' ');
    withAddress += "www.a.org/x";
    QCOMPARE(LineMarks::addressesIn(withAddress).size(), size_t(1));
    QCOMPARE(LineMarks::addressesIn(withAddress).front().span.length, 10); // cut where a row ends
}

// This main makes a QCoreApplication, so the test runs without a display. The .moc include after
// it is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestLineMarks)
#include "test_linemarks.moc"
