// The numbers the user reads are the system's own. In a network namespace of its own, with only
// loopback and policy rules that make the system refuse connects to some loopback addresses in
// distinct ways, each refusal must show its own errno and description. Nothing leaves the
// namespace: the refused connects never send a packet.
#include "Unit1.h"
#include "privatenetwork.h"
#include "windowfixture.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <cerrno>

namespace {
QString g_whyNoNamespace;

// Local addresses stay local, but three loopback addresses are refused first, each differently.
constexpr const char *kRefusingLoopback = "ip link set lo up"
                                          " && ip rule del pref 0 && ip rule add pref 100 table local"
                                          " && ip route add unreachable 127.0.0.2/32 table 7 && ip rule add pref 10 to 127.0.0.2 table 7"
                                          " && ip rule add pref 11 to 127.0.0.3 blackhole"
                                          " && ip rule add pref 12 to 127.0.0.4 prohibit";
} // namespace

class TestErrorNumbers : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!g_whyNoNamespace.isEmpty())
            QSKIP(qPrintable(g_whyNoNamespace));
    }

    void refusedConnectsShowTheSystemsNumber_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<int>("number");
        QTest::newRow("no route to host") << "127.0.0.2" << EHOSTUNREACH;
        QTest::newRow("blackhole") << "127.0.0.3" << EINVAL;
        QTest::newRow("prohibited") << "127.0.0.4" << EACCES;
    }
    void refusedConnectsShowTheSystemsNumber()
    {
        QFETCH(QString, address);
        QFETCH(int, number);
        WindowFixture f;
        f.form.Edit1->setText(address);
        f.form.Edit2->setText(QStringLiteral("777"));
        QTest::mouseClick(f.form.Button2, Qt::LeftButton);
        const QString expected = QStringLiteral("Windows socket error: %1 (%2), on API 'connect'")
                                     .arg(QString::fromLocal8Bit(std::strerror(number)))
                                     .arg(number);
        QTRY_COMPARE(f.dialogs.boxTexts(), QStringList{expected});
        QCOMPARE(f.dialogs.promptsShown, 0);
        QCOMPARE(f.form.windowTitle(), QStringLiteral("Client"));
    }

    // The loopback address itself still connects, so the rules refuse only what they name.
    void loopbackStillConnects()
    {
        WindowFixture f;
        QVERIFY(f.connect());
    }
};

int main(int argc, char *argv[])
{
    g_whyNoNamespace = enterPrivateNetwork(kRefusingLoopback);
    QApplication app(argc, argv);
    TestErrorNumbers test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_errornumbers.moc"
