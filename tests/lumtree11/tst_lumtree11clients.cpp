#include "lumtree11harness.h"

#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

using namespace lumtree11test;

namespace {

// Runs a real PKCS#11 client or a binary tool; its standard output, or a failure.
QString run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QString preload = qEnvironmentVariable("LUMTREE11_CLIENT_PRELOAD");
    if (!preload.isEmpty())
        environment.insert("LD_PRELOAD", preload);
    environment.remove("LUMTREE11_LOG_FILE_PATH");
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        qWarning().noquote() << program << arguments << "failed:" << process.readAllStandardError();
        return QStringLiteral("<failed>");
    }
    return QString::fromLocal8Bit(process.readAllStandardOutput());
}

QStringList trimmedLines(const QString& text)
{
    QStringList lines;
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        lines << line.trimmed();
    return lines;
}

}

class Lumtree11ClientsTest : public QObject {
    Q_OBJECT

private slots:
    void libraryInfo();
    void slotAndToken();
    void mechanisms();
    void gnutlsListsTheToken();
    void exportsOnlyCryptoki();
};

void Lumtree11ClientsTest::libraryInfo()
{
    const QStringList lines = trimmedLines(run("pkcs11-tool", { "--module", modulePath(), "-I" }));
    QCOMPARE(lines.mid(0, 3),
        QStringList({ "Cryptoki version 2.20", "Manufacturer     Tarnwick", "Library          CertStore library (ver 1.8)" }));
}

void Lumtree11ClientsTest::slotAndToken()
{
    const QStringList lines = trimmedLines(run("pkcs11-tool", { "--module", modulePath(), "-L" }));
    QCOMPARE(lines,
        QStringList({ "Available slots:", "Slot 0 (0x1): CertStore slot", "token label        : CurrentUser\\My",
            "token manufacturer : Tarnwick", "token model        : CertStore token",
            "token flags        : token initialized, readonly", "hardware version   : 1.8",
            "firmware version   : 1.8", "serial num         : 0000000000000001", "pin min/max        : 0/0" }));
}

void Lumtree11ClientsTest::mechanisms()
{
    const QStringList lines = trimmedLines(run("pkcs11-tool", { "--module", modulePath(), "-M" }));
    QCOMPARE(lines,
        QStringList({ "Supported mechanisms:", "SHA-1, digest",
            "SHA256, digest", "SHA384, digest", "SHA512, digest", "RSA-PKCS, keySize={512,16384}, sign",
            "ECDSA, keySize={112,521}, sign" }));
}

void Lumtree11ClientsTest::gnutlsListsTheToken()
{
    const QStringList lines = trimmedLines(run("p11tool", { "--provider", modulePath(), "--list-tokens" }));
    QVERIFY2(lines.contains("URL: pkcs11:model=CertStore%20token;manufacturer=Tarnwick;serial=0000000000000001;"
                            "token=CurrentUser%5CMy"),
        qPrintable(lines.join('\n')));
    for (const char* expected :
        { "Label: CurrentUser\\My", "Manufacturer: Tarnwick", "Model: CertStore token", "Serial: 0000000000000001" })
        QVERIFY2(lines.contains(expected), expected);
}

void Lumtree11ClientsTest::exportsOnlyCryptoki()
{
    const QStringList symbols = trimmedLines(run("nm", { "-D", "--defined-only", "--format=posix", modulePath() }));
    QStringList names;
    for (const QString& symbol : symbols)
        names << symbol.section(QLatin1Char(' '), 0, 0);
    QVERIFY2(names.filter(QRegularExpression("^C_[A-Za-z]+$")) == names, qPrintable(names.join(' ')));
    QCOMPARE(names.size(), 68);

    const QString dynamic = run("readelf", { "-d", modulePath() });
    QVERIFY(dynamic.contains(QRegularExpression("\\(FLAGS\\)\\s+SYMBOLIC")));
    for (const char* foreign : { "Qt", "Penvora", "p11-kit", "ssl", "crypto" })
        QVERIFY2(!dynamic.contains(QRegularExpression(QStringLiteral("NEEDED.*%1").arg(foreign))), foreign);
}

QTEST_GUILESS_MAIN(Lumtree11ClientsTest)
#include "tst_lumtree11clients.moc"
