/*
 * Checks how a MainWindow takes in a remembered configuration, when it asks for one and what it
 * sends out on saving. The text exchanged is a serialized Configuration in Base64: stored() builds
 * it, load() feeds variants of it to a fresh window per row, and configurationOf() reads what was
 * kept. initTestCase() has to run first, because the rows count a module as usable by the
 * certificate store it registers. boxOf() wraps a step that may open an error box, so that the box
 * cannot hold up the test.
 */
#include "protocol/penvoraproperties.h"
#include "tests/support/fakecommunicationmanager.h"
#include "tests/ui/mainwindowtestsupport.h"
#include "ui/mainwindow.h"
#include "ui/msgbox.h"

#include <QLabel>
#include <QPushButton>
#include <QtTest>

// The remembered signing choice that the window asks the host for and hands back to it.
class MainWindowConfigurationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void load_data();
    void load();
    void askedOnceAtFirstShow();
    void savedAsBase64();
    void saveRefusedShowsBox();

private:
    // Returns a copy, so a value taken here does not follow later loads in the same window.
    static Configuration configurationOf(MainWindow* window) { return window->_configuration; }
    static void save(MainWindow* window) { window->saveConfiguration(); }
};

namespace {

// One path serves as the file to look for, as the registered store and as the expected result, so
// the three cannot drift apart.
const QString module = QStringLiteral("/usr/lib/softhsm/libsofthsm2.so");

// The serial is a parameter because an empty one makes an otherwise complete configuration fail,
// as the row "no serial" expects.
QString stored(const QString& library, const QString& serial = QStringLiteral("0123456789abcdef"))
{
    Configuration configuration;
    configuration.pkcs11Library = library;
    configuration.pkcs11TokenLabel = QStringLiteral("Signing token");
    configuration.pkcs11TokenSerial = serial;
    configuration.signingCertificateDigest = QStringLiteral("A1B2C3D4E5F60718293A4B5C6D7E8F9012345678");
    configuration.savePinOption = true;
    return QString::fromLatin1(configuration.serialize().toUtf8().toBase64());
}

QString base64(const QString& text)
{
    return QString::fromLatin1(text.toUtf8().toBase64());
}

// The text and details of the error box that work opens, which is then closed; empty when none opened.
QString boxOf(const std::function<void()>& work)
{
    // The timer fires only while an event loop runs, here the one in which the box waits inside
    // work(). A box that did not block would go unseen, since nothing turns the loop after work()
    // returns.
    QString seen;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (MsgBox::_msgBoxInstances.isEmpty())
            return;
        // Stopped before the click, so that the handler does not run again for the same box.
        timer.stop();
        MsgBox* box = MsgBox::_msgBoxInstances.last();
        // The bar is added even when both parts are empty, so a non-empty result proves that a box
        // opened. A box without details gives its text and a trailing bar.
        seen = box->findChild<QLabel*>("lblInfo")->text() + "|" + box->detailsText();
        QTest::mouseClick(box->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    timer.start(10);
    work();
    return seen;
}

}

void MainWindowConfigurationTest::initTestCase()
{
    // A skip in initTestCase() skips the test functions too.
    if (!QFileInfo(module).isFile())
        QSKIP("SoftHSM2 is not installed");
    windowtest::commitProperties();
    QString stores = QStringLiteral("SoftHSM|") + module;
    PenvoraProperties::instance()->setSigningCertificateStores(stores);
}

void MainWindowConfigurationTest::load_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("library");
    QTest::addColumn<bool>("box");
    QString lenient = stored(module);
    // The second insert counts the two characters already added: position 30 is the original
    // position 28. The row expects the decoder to pass over the line break, the asterisk and the
    // space.
    lenient.insert(8, QStringLiteral("\n*")).insert(30, QStringLiteral(" "));
    // clang-format off
    QTest::newRow("empty") << "" << "" << false;
    QTest::newRow("usable") << stored(module) << module << false;
    QTest::newRow("lenient base64") << lenient << module << false;
    // The part before the marker would load by itself, as the row "usable" shows, so the empty
    // library is due to the marker.
    QTest::newRow("first-generation marker, not decoded") << stored(module) + "SigningModel.libraryName" << "" << false;
    QTest::newRow("store-name marker") << base64("<Configuration><CspStoreName>My</CspStoreName></Configuration>") << "" << false;
    // This path is absolute but belongs to no registered store, which is enough to drop it without
    // a box.
    QTest::newRow("module of no store") << stored("/usr/lib/x86_64-linux-gnu/libc.so.6") << "" << false;
    QTest::newRow("module missing") << stored("/usr/lib/softhsm/gone.so") << "" << false;
    QTest::newRow("relative module") << stored("libsofthsm2.so") << "" << false;
    QTest::newRow("other letter case") << stored(module.toUpper()) << "" << false;
    QTest::newRow("vendor x86 module kept on Linux") << stored("/opt/eID_klient/pkcs11_x86.dll") << "" << false;
    // A missing serial and text that is not XML are the two cases reported to the user; the
    // unusable modules above are dropped silently.
    QTest::newRow("no serial") << stored(module, "") << "" << true;
    QTest::newRow("not XML") << base64("garbage <<<") << "" << true;
    // clang-format on
}

void MainWindowConfigurationTest::load()
{
    QFETCH(QString, text);
    QFETCH(QString, library);
    QFETCH(bool, box);
    windowtest::Window w(2);
    const QString seen = boxOf([&] { w->loadConfigurationEvent(text); });
    QCOMPARE(configurationOf(w.window.get()).pkcs11Library, library);
    QCOMPARE(!seen.isEmpty(), box);
    if (box) {
        QVERIFY2(seen.startsWith(QObject::tr("ConfigurationFailedToLoad") + "|AppException: "), qPrintable(seen));
        QVERIFY(seen.contains(" at "));
    }
}

void MainWindowConfigurationTest::askedOnceAtFirstShow()
{
    // Nobody answers this window's question, yet its first request must still go out: the start
    // does not depend on a configuration.
    windowtest::Window silent(2);
    silent->show();
    QTRY_COMPARE(silent.fake->requests.size(), 1);

    windowtest::Window w(2);
    int asked = 0;
    // The host answers inside the emission.
    connect(w.window.get(), qOverload<>(&MainWindow::loadConfigurationEvent), this, [&] {
        ++asked;
        w->loadConfigurationEvent(stored(module));
    });
    w->show();
    QTRY_COMPARE(w.fake->requests.size(), 1);
    QCOMPARE(w.fake->requests.first().kind, RequestKind::GetProvingData);
    QCOMPARE(asked, 1);
    QCOMPARE(configurationOf(w.window.get()).pkcs11Library, module);
    // A second show must not ask again; the events are processed first so that a queued question
    // would be counted.
    w->hide();
    w->show();
    QCoreApplication::processEvents();
    QCOMPARE(asked, 1);
}

void MainWindowConfigurationTest::savedAsBase64()
{
    windowtest::Window w(2);
    w->loadConfigurationEvent(stored(module));
    QStringList sent;
    // Nothing is connected yet, so this save reaches no receiver, and of the three saves two are
    // collected.
    save(w.window.get());
    connect(w.window.get(), qOverload<QString>(&MainWindow::saveConfigurationEvent), this,
            [&](QString data) { sent << data; });
    save(w.window.get());
    save(w.window.get());
    QCOMPARE(sent.size(), 2);
    // Loading and saving must give back the same text, character for character.
    QCOMPARE(sent.first(), stored(module));
    QCOMPARE(
        Configuration::deserialize(QString::fromUtf8(QByteArray::fromBase64(sent.first().toLatin1()))).pkcs11TokenLabel,
        QStringLiteral("Signing token"));
}

void MainWindowConfigurationTest::saveRefusedShowsBox()
{
    windowtest::Window w(2);
    // The bool overload carries the host's answer to a save: true stays silent, false opens a box
    // without details, hence the bare bar in the next check.
    QCOMPARE(boxOf([&] { w->saveConfigurationEvent(true); }), QString());
    QCOMPARE(boxOf([&] { w->saveConfigurationEvent(false); }), QObject::tr("ConfigurationFailedToSave") + "|");
}

QTEST_MAIN(MainWindowConfigurationTest)
#include "tst_mainwindowconfiguration.moc"
