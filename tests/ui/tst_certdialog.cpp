/*
 * Tests the certificate dialog on the SoftHSM2 fixture tokens and on a scripted fake module. A
 * test fills a Stores object, builds a dialog over it with dialogOver or listedDialog, shows it
 * and waits for the listing, which runs on the global thread pool. The end of a listing is
 * recognised by one more "Hide wait dialog" line in the shared log, so that count has to be taken
 * before the action that starts the listing. The fake module and the stores are declared before
 * the dialog, so they outlive it. Answers to file dialogs and message boxes are likewise armed
 * before the call that opens them.
 */
#include "tests/support/fakepkcs11.h"
#include "tests/support/testsupport.h"
#include "tests/ui/certdialogtestsupport.h"
#include "tests/ui/dialogtestsupport.h"
#include "tests/ui/uitestsupport.h"
#include "ui/msgbox.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QtTest>

using dialogtest::ParentWindow;
using namespace certtest;

namespace {

// The constructor arguments that differ between tests. The defaults filter nothing and remember no
// module or certificate.
struct DialogSetup
{
    bool onlyValid = false;
    bool onlyQualified = false;
    Configuration configuration;
};

// Answers the next Qt file dialog: types `path` into its name field and presses Return, or cancels
// when `path` is empty. Records the dialog's caption and filter.
void answerFileDialog(const QString& path, QString* caption = nullptr, QStringList* filters = nullptr)
{
    // This only starts a poll, so it is called before the action that opens the dialog. The poll
    // fires inside that dialog's own event loop, and the pointers must stay valid until then.
    dialogtest::whenReady([] { return dialogtest::openModal<QFileDialog>() != nullptr; },
                          [path, caption, filters] {
                              QFileDialog* dialog = dialogtest::openModal<QFileDialog>();
                              if (caption)
                                  *caption = dialog->windowTitle();
                              if (filters)
                                  *filters = dialog->nameFilters();
                              if (path.isEmpty()) {
                                  dialog->reject();
                                  return;
                              }
                              // This is the object name of the name field in Qt's own file dialog.
                              // A native dialog has no such child widget.
                              auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                              name->setText(path);
                              QTest::keyClick(name, Qt::Key_Return);
                          });
}

// Closes the next message box and records its text and details.
void answerMsgBox(QString* message, QString* details)
{
    // Arm this before the action that brings up the box. Both pointers are written without a null
    // check, unlike those of answerFileDialog, and the texts are read before the box is closed.
    dialogtest::whenReady([] { return !MsgBox::_msgBoxInstances.isEmpty(); },
                          [message, details] {
                              MsgBox* box = MsgBox::_msgBoxInstances.last();
                              *message = box->findChild<QLabel*>(QStringLiteral("lblInfo"))->text();
                              *details = box->detailsText();
                              box->close();
                          });
}

QString placeholder(QComboBox* box)
{
    // The cast is unchecked, so the box passed in has to be a CustomComboBox, as storeBox and
    // certBox return.
    return static_cast<CustomComboBox*>(box)->getPlaceholder();
}

}

// Qt Test runs the private slots in the order they are declared and calls a slot ending in _data
// first to fill the table for its test. The parent window and the log are shared by the tests,
// while stores and dialogs belong to a single test.
class CertDialogTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void storeRows_data();
    void storeRows();
    void moduleFromFileDialog();
    void reloadGivesTheSameRows();
    void reloadDuringListingStartsNothing();
    void failingModuleShowsItsBox();
    void emptyStoreListRejects();
    void filters_data();
    void filters();
    void preselection_data();
    void preselection();
    void confirmedChoiceIsTheSelectedRow();
    void rejectDuringSlowListing();
    void storeChangeDuringListingKeepsItsModule();
    void detailsPanel();
    void detailValues_data();
    void detailValues();
    void placementAndEdges();
    void enterPressesTheFocusedButton();

private:
    std::unique_ptr<CertDialog> dialogOver(const QList<Pkcs11CertStore*>& stores, const DialogSetup& setup = {});
    std::unique_ptr<CertDialog> listedDialog(Stores& stores, const DialogSetup& setup);

    ParentWindow _parent{QSize(900, 600)};
    // Owned by _parent as its child widget, so it is not deleted here.
    QWidget* _overlayParent = nullptr;
    // Created once in initTestCase and not cleared between tests. Lines pile up, which is why
    // tests compare a count with one taken earlier instead of with a fixed number.
    std::unique_ptr<dialogtest::LogLines> _log;
};

void CertDialogTest::initTestCase()
{
    // The tests compare English texts, so the translation has to be in place before a dialog is
    // built.
    QVERIFY(testsupport::installTranslation("Penvora_en"));
    // SoftHSM2 finds its tokens through this environment variable, so it is set before a test
    // loads the module.
    useFixtureTokens();
    // A missing fixture stops the run here once, instead of failing each test that lists tokens.
    QVERIFY(QFile::exists(fixtureDir() + "/softhsm2.conf"));
    _overlayParent = new QWidget(&_parent);
    _overlayParent->resize(900, 600);
    _parent.resize(900, 600);
    _parent.show();
    _log = std::make_unique<dialogtest::LogLines>();
}

void CertDialogTest::cleanup()
{
    // Runs after a failed test too. A listing left in the pool would otherwise add log lines or
    // hold a module during the next test.
    QThreadPool::globalInstance()->waitForDone();
}

std::unique_ptr<CertDialog> CertDialogTest::dialogOver(const QList<Pkcs11CertStore*>& stores, const DialogSetup& setup)
{
    // Builds the dialog without showing it. Listing starts on show, which leaves the caller time
    // to count the wait-dialog closes first. The dialog gets plain pointers, so the stores must
    // outlive it.
    return std::make_unique<CertDialog>(&_parent, _overlayParent, stores, setup.onlyValid, setup.onlyQualified,
                                        SignatureType::Single, setup.configuration);
}

// A dialog over the two fixture tokens, shown and listed.
std::unique_ptr<CertDialog> CertDialogTest::listedDialog(Stores& stores, const DialogSetup& setup)
{
    // Adds the store itself, so callers pass an empty Stores object. One store is enough for both
    // tokens, since they are slots of the same module.
    stores.fixed("SoftHSM", softHsm());
    DialogSetup listed = setup;
    // Remembering the module's path makes the dialog pick this store by itself, so the listing
    // begins without a user's choice.
    listed.configuration.pkcs11Library = softHsm();
    auto dialog = dialogOver(stores.list(), listed);
    // Counted before show. If it were counted afterwards, a quick listing could already be
    // included and the wait would time out.
    const int hides = hiddenWaitDialogs(*_log);
    dialog->show();
    // A null result means the listing did not end in time. Callers check the pointer before using
    // it.
    if (!waitListed(*dialog, *_log, hides))
        return nullptr;
    return dialog;
}

void CertDialogTest::storeRows_data()
{
    // Stores in the order they are added, separated by blanks: F: marks one with a fixed module,
    // U: one whose module the user defines.
    QTest::addColumn<QString>("order");
    QTest::addColumn<QString>("configured");
    // Each row is "text|data". The data is the store's position counted from 1, and it is negative
    // on the row that lets the user choose a module for that store: -2 belongs to the second
    // store.
    QTest::addColumn<QStringList>("expectedRows");
    // Data of the current row, or 0 when no row is current, because an invalid QVariant converts
    // to 0.
    QTest::addColumn<int>("currentData");
    // Index into the store list counted from 0, so it is one less than the current data. -1 means
    // that nothing is listed.
    QTest::addColumn<int>("listedStore");

    const QString hsm = softHsm();
    const QString fake = testsupport::FakePkcs11::modulePath();
    const QString define = "Choose a PKCS#11 module...";
    // clang-format off
    QTest::newRow("no remembered module: nothing current, nothing listed") << "F:Fake U:A F:SoftHSM U:B" << ""
        << QStringList{"Fake///" + fake + "|1", define + "|-2", "SoftHSM///" + hsm + "|3", define + "|-4"} << 0 << -1;
    // The fixed store already has the module, so store A does not take it and keeps only its row
    // for choosing one.
    QTest::newRow("fixed store named by the remembered module") << "F:SoftHSM U:A" << hsm
        << QStringList{"SoftHSM///" + hsm + "|1", define + "|-2"} << 1 << 0;
    // Here store A comes before the fixed store with the same module, so it takes the path and
    // gains the row with data 2 above its -2 row. The later SoftHSM store keeps its row but is not
    // picked.
    QTest::newRow("a user-definable store before it takes the module") << "F:Fake U:A F:SoftHSM U:B" << hsm
        << QStringList{"Fake///" + fake + "|1", "A///" + hsm + "|2", define + "|-2", "SoftHSM///" + hsm + "|3", define + "|-4"} << 2 << 1;
    QTest::newRow("second fixed store") << "F:SoftHSM F:Fake U:A" << fake
        << QStringList{"SoftHSM///" + hsm + "|1", "Fake///" + fake + "|2", define + "|-3"} << 2 << 1;
    // Both rows match, and the search stops at data 1.
    QTest::newRow("two fixed stores with the module: the first") << "F:One F:Two" << hsm
        << QStringList{"One///" + hsm + "|1", "Two///" + hsm + "|2"} << 1 << 0;
    QTest::newRow("a missing module is not taken") << "F:SoftHSM U:A" << "/nonexistent/module.so"
        << QStringList{"SoftHSM///" + hsm + "|1", define + "|-2"} << 0 << -1;
    // A bare file name is refused even for a user-definable store, so no row of its own appears.
    QTest::newRow("a relative module is not taken") << "U:A" << "libsofthsm2.so"
        << QStringList{define + "|-1"} << 0 << -1;
    // clang-format on
}

void CertDialogTest::storeRows()
{
    QFETCH(QString, order);
    QFETCH(QString, configured);
    QFETCH(QStringList, expectedRows);
    QFETCH(int, currentData);
    QFETCH(int, listedStore);

    // Declared before the stores, so it is destroyed after them: their destructor unloads the
    // module while the fake still exists.
    testsupport::FakePkcs11 fake({"slot 1"});
    Stores stores;
    for (const QString& entry : order.split(' ')) {
        // Drops the two-character mark. Store names in the table must not contain blanks, since
        // the order is split at them.
        const QString name = entry.mid(2);
        if (entry.startsWith("U:"))
            stores.custom(name);
        else
            stores.fixed(name, name == "Fake" ? testsupport::FakePkcs11::modulePath() : softHsm());
    }
    DialogSetup setup;
    setup.configuration.pkcs11Library = configured;
    auto dialog = dialogOver(stores.list(), setup);
    const int hides = hiddenWaitDialogs(*_log);
    const auto reloads = _log->all().count("Refresh cert store button clicked");
    dialog->show();
    // The rows appear some time after show, so the comparison is repeated until they match or time
    // runs out.
    QTRY_COMPARE(rows(storeBox(*dialog)), expectedRows);
    QCOMPARE(storeBox(*dialog)->currentData().toInt(), currentData);

    if (listedStore < 0) {
        QCOMPARE(storeBox(*dialog)->currentIndex(), -1);
        QCOMPARE(placeholder(storeBox(*dialog)), QString("Select a certificate store"));
        QVERIFY(!button(*dialog, "btnReload")->isEnabled());
        QVERIFY(!certBox(*dialog)->isEnabled());
        QVERIFY(!dialog->getCertStore());
        // An unchanged count shows that no refresh was even tried, which an empty certificate box
        // alone would not prove.
        QCOMPARE(_log->all().count("Refresh cert store button clicked"), reloads);
        return;
    }
    QVERIFY(waitListed(*dialog, *_log, hides));
    QCOMPARE(dialog->getCertStore(), stores.list().at(listedStore));
    QCOMPARE(dialog->getCertStore()->getLibraryPath(), configured);
    QVERIFY(button(*dialog, "btnReload")->isEnabled());
    // The eight are the fixture's end-entity certificates: five on one token and three on the
    // other. The fake module has a slot but no certificates, so its listing succeeds with nothing
    // to offer.
    if (configured == softHsm()) {
        QCOMPARE(certBox(*dialog)->count(), 8);
    } else {
        QCOMPARE(certBox(*dialog)->count(), 0);
        QCOMPARE(placeholder(certBox(*dialog)), QString("No suitable certificate was found"));
    }
}

void CertDialogTest::moduleFromFileDialog()
{
    testsupport::FakePkcs11 fake({"slot 1"});
    Stores stores;
    stores.fixed("Fake", testsupport::FakePkcs11::modulePath());
    // Placed between two fixed stores so that a row inserted at the wrong place, or a wrong number
    // in the data, would show.
    Pkcs11CertStore* custom = stores.custom("Custom");
    stores.fixed("Last", testsupport::FakePkcs11::modulePath());
    auto dialog = dialogOver(stores.list());
    dialog->show();
    QTRY_COMPARE(storeBox(*dialog)->count(), 3);
    const QString define = "Choose a PKCS#11 module...";

    // The module row gives way to the store's own row, which is listed with the chosen module.
    QString caption;
    QStringList filters;
    answerFileDialog(softHsm(), &caption, &filters);
    int hides = hiddenWaitDialogs(*_log);
    // Returns after the file dialog has been answered, so the caption, filter and rows can be
    // compared without waiting.
    activate(storeBox(*dialog), 1);
    QCOMPARE(caption, QString("Choose a PKCS#11 module"));
    QCOMPARE(filters, QStringList{"All files (*)"});
    const QString fakeRow = "Fake///" + testsupport::FakePkcs11::modulePath() + "|1";
    const QString lastRow = "Last///" + testsupport::FakePkcs11::modulePath() + "|3";
    // Custom's new row takes index 1 and the choosing row moves to index 2, still with data -2.
    // The module can therefore be changed later, and the next choice below has to activate row 2.
    QCOMPARE(rows(storeBox(*dialog)), (QStringList{fakeRow, "Custom///" + softHsm() + "|2", define + "|-2", lastRow}));
    QCOMPARE(storeBox(*dialog)->currentIndex(), 1);
    QCOMPARE(custom->getLibraryPath(), softHsm());
    QVERIFY(waitListed(*dialog, *_log, hides));
    QCOMPARE(dialog->getCertStore(), custom);
    QCOMPARE(certBox(*dialog)->count(), 8);

    // Its module row again: the store's own row takes the new module.
    answerFileDialog(testsupport::FakePkcs11::modulePath());
    hides = hiddenWaitDialogs(*_log);
    activate(storeBox(*dialog), 2);
    // Still four rows: a second choice replaces the path in Custom's row and adds none.
    QCOMPARE(rows(storeBox(*dialog)), (QStringList{fakeRow, "Custom///" + testsupport::FakePkcs11::modulePath() + "|2",
                                                   define + "|-2", lastRow}));
    QCOMPARE(storeBox(*dialog)->currentIndex(), 1);
    QVERIFY(waitListed(*dialog, *_log, hides));
    QCOMPARE(certBox(*dialog)->count(), 0);
    // Shows that the fake module was really asked. Zero certificates alone could also mean that no
    // listing had run.
    QVERIFY(!fake.calls("C_GetSlotList").isEmpty());

    // Cancelled: no store, nothing listed, the reload button stays usable.
    answerFileDialog(QString());
    // Counted before the cancelled choice, so that exactly one refused refresh can be checked
    // below.
    const int reloads = static_cast<int>(_log->all().count("Store is not set"));
    activate(storeBox(*dialog), 2);
    QCOMPARE(storeBox(*dialog)->currentIndex(), -1);
    QVERIFY(!dialog->getCertStore());
    QCOMPARE(certBox(*dialog)->count(), 0);
    QVERIFY(!certBox(*dialog)->isEnabled());
    // This differs from a dialog that opens without a store, where the reload button is disabled.
    QVERIFY(button(*dialog, "btnReload")->isEnabled());
    QVERIFY(!button(*dialog, "btnOk")->isEnabled());
    // The cancelled choice still triggers one refresh, which ends at the missing store.
    QCOMPARE(_log->all().count("Store is not set"), reloads + 1);
}

void CertDialogTest::reloadGivesTheSameRows()
{
    Stores stores;
    auto dialog = listedDialog(stores, {});
    QVERIFY(dialog);
    // SoftHSM2 finds a token's objects in no fixed order after each load of the module.
    auto sortedRows = [&] {
        QStringList all = rows(certBox(*dialog));
        // The part after the bar is the row's position, which would differ whenever the order
        // does. Only the text is kept, so that equal sets of certificates compare equal after
        // sorting.
        for (QString& row : all)
            row = row.section('|', 0, 0);
        all.sort();
        return all;
    };
    const QStringList first = sortedRows();
    QCOMPARE(first.size(), 8);
    // The second round shows that a listing which itself came from a reload can be repeated.
    for (int reload = 0; reload < 2; ++reload) {
        const int hides = hiddenWaitDialogs(*_log);
        QTest::mouseClick(button(*dialog, "btnReload"), Qt::LeftButton);
        // The old rows go as soon as the button is clicked, before the new listing ends, so an
        // outdated row cannot be confirmed meanwhile.
        QCOMPARE(certBox(*dialog)->count(), 0);
        QVERIFY(!button(*dialog, "btnOk")->isEnabled());
        QVERIFY(waitListed(*dialog, *_log, hides));
        QCOMPARE(sortedRows(), first);
    }
}

void CertDialogTest::reloadDuringListingStartsNothing()
{
    // The delay of 300 ms keeps the first listing running while the two clicks below arrive.
    testsupport::FakePkcs11 fake({"slot 1", "delay C_GetSlotList 300"});
    Stores stores;
    DialogSetup setup;
    setup.configuration.pkcs11Library = stores.fixed("Slow", testsupport::FakePkcs11::modulePath())->getLibraryPath();
    auto dialog = dialogOver(stores.list(), setup);
    const int hides = hiddenWaitDialogs(*_log);
    const auto running = _log->all().count("Async refresh cert store is running");
    const auto shown = _log->all().filter("Show wait dialog with message: ").size();
    dialog->show();
    // An open wait dialog is the sign that the listing has begun. Clicking earlier would not test
    // a reload during a listing.
    QTRY_VERIFY(!WaitDialog::_waitDialogInstances.isEmpty());
    button(*dialog, "btnReload")->click();
    button(*dialog, "btnReload")->click();
    QVERIFY(waitListed(*dialog, *_log, hides));
    // Each of the two clicks is turned away with its own log line. The next two checks show that
    // the module was initialised once and that one wait dialog was shown for it all.
    QCOMPARE(_log->all().count("Async refresh cert store is running"), running + 2);
    QCOMPARE(fake.calls("C_Initialize").size(), 1);
    QCOMPARE(_log->all().filter("Show wait dialog with message: ").size(), shown + 1);
    QCOMPARE(placeholder(certBox(*dialog)), QString("No suitable certificate was found"));
}

void CertDialogTest::failingModuleShowsItsBox()
{
    Stores stores;
    stores.fixed("Broken", testsupport::FakePkcs11::noFunctionListPath());
    stores.fixed("SoftHSM", softHsm());
    DialogSetup setup;
    // The broken module is the remembered one, so the failure comes from the listing that show
    // starts, without a user's choice.
    setup.configuration.pkcs11Library = testsupport::FakePkcs11::noFunctionListPath();
    auto dialog = dialogOver(stores.list(), setup);
    QString message, details;
    // Armed before show, because the box appears while the test is waiting for the listing.
    answerMsgBox(&message, &details);
    int hides = hiddenWaitDialogs(*_log);
    dialog->show();
    QVERIFY(waitListed(*dialog, *_log, hides));
    // The box is read by a separate poll that may fire after the listing counts as ended, so the
    // message gets its own wait.
    QTRY_VERIFY(!message.isEmpty());
    QCOMPARE(message, QString("The certificates of the store could not be listed."));
    QVERIFY2(details.contains("Exception: ") && details.contains("\n  at "), qPrintable(details));
    QCOMPARE(certBox(*dialog)->count(), 0);
    QVERIFY(!certBox(*dialog)->isEnabled());
    // A failed listing reads as no token. A module that answers but holds no certificates gives
    // "No suitable certificate was found" instead.
    QCOMPARE(placeholder(certBox(*dialog)), QString("No token was found"));
    QVERIFY(dialog->isVisible());

    // The dialog stays usable: another store lists and confirms.
    hides = hiddenWaitDialogs(*_log);
    // Fixed stores have one row each, so row 1 is the second store.
    activate(storeBox(*dialog), 1);
    QVERIFY(waitListed(*dialog, *_log, hides));
    QCOMPARE(certBox(*dialog)->count(), 8);
    certBox(*dialog)->setCurrentIndex(0);
    QVERIFY(button(*dialog, "btnOk")->isEnabled());
    button(*dialog, "btnOk")->click();
    QCOMPARE(dialog->result(), int(QDialog::Accepted));
    // The confirmed store's module has replaced the broken one that was remembered.
    QCOMPARE(dialog->getConfiguration().pkcs11Library, softHsm());
}

void CertDialogTest::emptyStoreListRejects()
{
    auto dialog = dialogOver({});
    // Attached before show, so a rejection that comes early is counted as well.
    QSignalSpy rejected(dialog.get(), &QDialog::rejected);
    QString message, details;
    answerMsgBox(&message, &details);
    dialog->show();
    QTRY_COMPARE(rejected.count(), 1);
    // Checked without a wait: the dialog is expected to reject only after the box has been
    // answered, and by then the poll has filled in the text.
    QCOMPARE(message, QString("No usable certificate store is available."));
    QVERIFY(!dialog->isVisible());
}

void CertDialogTest::filters_data()
{
    QTest::addColumn<bool>("onlyValid");
    QTest::addColumn<bool>("onlyQualified");
    QTest::addColumn<QStringList>("names");
    // Sorted; the CA is never listed. "One valid" is on both tokens.
    // clang-format off
    QTest::newRow("no filter") << false << false << QStringList{"One expired", "One not yet valid", "One qualified", "One qualified expired", "One valid", "One valid", "Two a", "Two b"};
    // Of the eight, "One expired", "One not yet valid" and "One qualified expired" drop out, which
    // leaves five.
    QTest::newRow("only valid") << true << false << QStringList{"One qualified", "One valid", "One valid", "Two a", "Two b"};
    // This filter ignores the dates, so the expired qualified certificate stays.
    QTest::newRow("only qualified") << false << true << QStringList{"One qualified", "One qualified expired"};
    // Both conditions must hold, so the expired one goes too and a single row is left.
    QTest::newRow("valid and qualified") << true << true << QStringList{"One qualified"};
    // clang-format on
}

void CertDialogTest::filters()
{
    QFETCH(bool, onlyValid);
    QFETCH(bool, onlyQualified);
    QFETCH(QStringList, names);
    Stores stores;
    DialogSetup setup;
    setup.onlyValid = onlyValid;
    setup.onlyQualified = onlyQualified;
    auto dialog = listedDialog(stores, setup);
    QVERIFY(dialog);
    QStringList listed = certNames(*dialog);
    // Sorted because the module returns objects in no fixed order. Duplicates stay, so "One valid"
    // has to appear twice.
    listed.sort();
    QCOMPARE(listed, names);
    // Row data is the row's own position, counted without the skipped certificates.
    for (int row = 0; row < certBox(*dialog)->count(); ++row)
        QCOMPARE(certBox(*dialog)->itemData(row).toInt(), row);
    QVERIFY(certBox(*dialog)->isEnabled());
    // Nothing is remembered in this setup, so no row is chosen for the user, not even when the
    // filters leave just one.
    QCOMPARE(certBox(*dialog)->currentIndex(), -1);
    QCOMPARE(placeholder(certBox(*dialog)), QString("Select a certificate"));
    // Main line and sub-line, the expiry in local time (the test runs in UTC).
    const int qualified = static_cast<int>(certNames(*dialog).indexOf("One qualified"));
    const QString expiry = fixtureCertificate("Onequalified").expiryDate().toUTC().toString("d. M. yyyy");
    QCOMPARE(certBox(*dialog)->itemText(qualified), "One qualified///Issued by: Dialog CA, Expires: " + expiry);
}

void CertDialogTest::preselection_data()
{
    QTest::addColumn<QString>("digest");
    QTest::addColumn<QByteArray>("der");
    QTest::addColumn<QString>("selected");
    const X509Certificate2Ultra qualified = fixtureCertificate("Onequalified");
    const X509Certificate2Ultra valid = fixtureCertificate("Onevalid");
    // clang-format off
    QTest::newRow("by thumbprint") << qualified.thumbprint() << QByteArray() << "One qualified";
    // The digest is empty here, so the match has to come from the stored certificate itself.
    QTest::newRow("by the older DER form") << "" << qualified.toDer() << "One qualified";
    // The same certificate lies on both tokens, so two rows have this thumbprint. The test expects
    // the last of them.
    QTest::newRow("two matching rows: the later") << valid.thumbprint() << QByteArray() << "One valid";
    QTest::newRow("thumbprint compared case-sensitively") << qualified.thumbprint().toLower() << QByteArray() << "";
    QTest::newRow("nothing remembered") << "" << QByteArray() << "";
    // The thumbprint is a real one, but the CA gets no row, so there is nothing to select.
    QTest::newRow("remembered CA is not listed") << fixtureCertificate("DialogCA").thumbprint() << QByteArray() << "";
    // clang-format on
}

void CertDialogTest::preselection()
{
    QFETCH(QString, digest);
    QFETCH(QByteArray, der);
    QFETCH(QString, selected);
    Stores stores;
    DialogSetup setup;
    setup.configuration.signingCertificateDigest = digest;
    setup.configuration.signingCertificate = der;
    auto dialog = listedDialog(stores, setup);
    QVERIFY(dialog);
    if (selected.isEmpty()) {
        QCOMPARE(certBox(*dialog)->currentIndex(), -1);
        QCOMPARE(placeholder(certBox(*dialog)), QString("Select a certificate"));
        // Without a chosen row there is nothing to confirm or to describe, so both buttons are
        // disabled.
        QVERIFY(!button(*dialog, "btnOk")->isEnabled());
        QVERIFY(!button(*dialog, "btnCertDetail")->isEnabled());
        return;
    }
    // For a name listed once this is its only row. For "One valid" it is the later of the two.
    const int row = static_cast<int>(certNames(*dialog).lastIndexOf(selected));
    QCOMPARE(certBox(*dialog)->currentIndex(), row);
    QVERIFY(button(*dialog, "btnOk")->isEnabled());
    QVERIFY(button(*dialog, "btnCertDetail")->isEnabled());
    QCOMPARE(dialog->getCertificate().subjectInfo(QSslCertificate::CommonName).value(0), selected);
    QVERIFY(_log->all().contains(QString("Certificate with index of %1 was selected.").arg(row)));
    // The details describe the preselected certificate.
    auto* layout = dialog->findChild<QFormLayout*>("certDetailsLayout");
    QCOMPARE(layout->rowCount(), 7);
    // The thumbprint is the last of the seven rows, index 6. Its tool tip is compared because the
    // visible text may be shortened to fit.
    auto* thumbprint = qobject_cast<QLineEdit*>(layout->itemAt(6, QFormLayout::FieldRole)->widget());
    QCOMPARE(thumbprint->toolTip(), X509Certificate2Ultra(dialog->getCertificate()).thumbprint());
}

void CertDialogTest::confirmedChoiceIsTheSelectedRow()
{
    DialogSetup setup;
    setup.configuration.savePinOption = true;
    // Not a real certificate. It matches no row, and it has to come through the confirmation
    // unchanged.
    setup.configuration.signingCertificate = QByteArray("kept");
    // One dialog per row: a module is loaded by one store at a time.
    const int count = 8;
    for (int row = 0; row < count; ++row) {
        // Declared inside the loop and before the dialog: at the end of each round the dialog goes
        // first, then the stores unload the module, which the next round loads again.
        Stores rowStores;
        auto rowDialog = listedDialog(rowStores, setup);
        QVERIFY(rowDialog);
        // Each token's rows are contiguous, in slot order: "Dialog One" holds five, "Dialog Two" three.
        const bool oneFirst = !certNames(*rowDialog).mid(0, 5).join(' ').contains("Two");
        // If a name with "Two" is among the first five rows, "Dialog Two" comes first and holds
        // rows 0 to 2. Otherwise it holds rows 5 to 7.
        const int twoStart = oneFirst ? 5 : 0;
        QSignalSpy configurationSet(rowDialog.get(), &CertDialog::configurationSet);
        certBox(*rowDialog)->setCurrentIndex(row);
        QCOMPARE(certBox(*rowDialog)->count(), count);
        QVERIFY(button(*rowDialog, "btnOk")->isEnabled());
        QTest::mouseClick(button(*rowDialog, "btnOk"), Qt::LeftButton);
        QCOMPARE(configurationSet.count(), 1);
        QCOMPARE(rowDialog->result(), int(QDialog::Accepted));
        const Configuration configuration = rowDialog->getConfiguration();
        const X509Certificate2Ultra certificate(rowDialog->getCertificate());
        const QString name = certificate.subjectInfo(QSslCertificate::CommonName).value(0);
        // The certificate handed out has to be the one shown in the chosen row, which would fail
        // if row and certificate indexes drifted apart.
        QCOMPARE(name, certNames(*rowDialog).at(row));
        QCOMPARE(configuration.pkcs11Library, softHsm());
        QCOMPARE(configuration.signingCertificateDigest, certificate.thumbprint());
        // With "Dialog One" first, twoStart is 5: row 4 is still on the first token and row 6 is
        // on the second.
        const bool onSecondToken = row >= twoStart && row < twoStart + 3;
        // The label is what tells the two "One valid" rows apart, because their name and
        // thumbprint are equal.
        QCOMPARE(configuration.pkcs11TokenLabel, QString(onSecondToken ? "Dialog Two" : "Dialog One"));
        QVERIFY(!configuration.pkcs11TokenSerial.isEmpty());
        QCOMPARE(configuration.savePinOption, true);
        QCOMPARE(configuration.signingCertificate, QByteArray("kept"));
        QCOMPARE(rowDialog->getCertStore(), rowStores.list().first());
    }
}

void CertDialogTest::rejectDuringSlowListing()
{
    // Slow on purpose: 400 ms for the slot list and 200 ms for each token query leave the listing
    // running when the dialog is rejected and destroyed.
    testsupport::FakePkcs11 fake({"slot 1", "slot 2", "delay C_GetSlotList 400", "delay C_GetTokenInfo 200"});
    Stores stores;
    Pkcs11CertStore* slow = stores.fixed("Slow", testsupport::FakePkcs11::modulePath());
    DialogSetup setup;
    setup.configuration.pkcs11Library = slow->getLibraryPath();
    auto dialog = dialogOver(stores.list(), setup);
    dialog->show();
    QTRY_VERIFY(!WaitDialog::_waitDialogInstances.isEmpty());
    // The running listing holds the module: the dialog does not hand the store out for unloading.
    QVERIFY(!dialog->getCertStore());
    dialog->reject();
    QVERIFY(!dialog->isVisible());
    // Acts like a caller that unloads the store once the dialog has closed. The module must not be
    // unloaded under the listing, so this relies on getCertStore returning null while one is
    // running.
    if (Pkcs11CertStore* store = dialog->getCertStore())
        store->unloadLibrary();
    // The dialog is destroyed while its listing may still be in the pool. The stores live on, so
    // the listing can finish, but the wait dialog has to disappear with the dialog.
    dialog.reset();
    QVERIFY(WaitDialog::_waitDialogInstances.isEmpty());
    QThreadPool::globalInstance()->waitForDone();
    // One query for each of the two slots: the listing went on after the dialog was gone and was
    // not cut off by an unload.
    QVERIFY(fake.calls("C_GetTokenInfo").size() >= 2);
    // Delivers whatever the finished listing queued for the GUI thread. A message box raised for
    // the destroyed dialog would show up after this.
    QCoreApplication::processEvents();
    QVERIFY(MsgBox::_msgBoxInstances.isEmpty());
}

void CertDialogTest::storeChangeDuringListingKeepsItsModule()
{
    testsupport::FakePkcs11 fake({"slot 1", "delay C_GetSlotList 300"});
    Stores stores;
    Pkcs11CertStore* slow = stores.fixed("Slow", testsupport::FakePkcs11::modulePath());
    stores.fixed("SoftHSM", softHsm());
    DialogSetup setup;
    setup.configuration.pkcs11Library = slow->getLibraryPath();
    auto dialog = dialogOver(stores.list(), setup);
    const int hides = hiddenWaitDialogs(*_log);
    dialog->show();
    QTRY_VERIFY(!WaitDialog::_waitDialogInstances.isEmpty());
    // The store changes under the running listing: its module stays loaded and nothing new starts.
    activate(storeBox(*dialog), 1);
    // Unloading the module would have called C_Finalize. It is checked now, with the listing
    // running, and again below once it has ended.
    QVERIFY(fake.calls("C_Finalize").isEmpty());
    QVERIFY(waitListed(*dialog, *_log, hides));
    QVERIFY(fake.calls("C_Finalize").isEmpty());
    // The last listing started is still the one for Slow: choosing SoftHSM changed the selected
    // store without listing it.
    QCOMPARE(_log->all().filter("Reloading cert store ").last(), QString("Reloading cert store Slow"));
    // Once the listing has ended, the dialog hands out the store the user switched to, not the one
    // that was listed.
    QCOMPARE(dialog->getCertStore(), stores.list().at(1));
}

void CertDialogTest::detailsPanel()
{
    Stores stores;
    DialogSetup setup;
    // A preselected certificate enables the details button, which needs a chosen row.
    setup.configuration.signingCertificateDigest = fixtureCertificate("Onequalifiedexpired").thumbprint();
    auto dialog = listedDialog(stores, setup);
    QVERIFY(dialog);
    auto* panel = dialog->findChild<QWidget*>("widgetBottomGroup");
    auto* frame = dialog->findChild<QFrame*>("frame");
    const int base = dialog->height();
    QCOMPARE(panel->height(), 0);
    const int full = panel->sizeHint().height();
    // The panel moves in steps of 25 pixels, so a lower one would open in a single step and prove
    // nothing about them.
    QVERIFY(full > 25);

    QList<int> heights;
    // Notes the panel's height at each resize, which turns the animation into a list that can be
    // compared. It returns false so that the panel still handles the event, and `heights` is
    // declared first because it must outlive the filter.
    struct Recorder : QObject
    {
        QList<int>* heights;
        bool eventFilter(QObject* watched, QEvent* event) override
        {
            if (event->type() == QEvent::Resize)
                heights->append(static_cast<QWidget*>(watched)->height());
            return false;
        }
    } recorder;
    recorder.heights = &heights;
    panel->installEventFilter(&recorder);

    QTest::mouseClick(button(*dialog, "btnCertDetail"), Qt::LeftButton);
    // The dialog takes its full height at once, while the panel inside it grows step by step.
    QCOMPARE(dialog->height(), base + full);
    // Ignored while the panel moves.
    QTest::mouseClick(button(*dialog, "btnCertDetail"), Qt::LeftButton);
    QTRY_COMPARE(panel->height(), full);
    // Steps of 25 with the rest last: a full height of 110 gives 25, 50, 75, 100, 110. At exactly
    // 100 the loop ends at 75, so 100 is added once.
    QList<int> opening;
    for (int h = 25; h < full; h += 25)
        opening << h;
    opening << full;
    // The whole list is compared, so a second click that reversed or restarted the movement would
    // show as extra heights.
    QCOMPARE(heights, opening);
    QCOMPARE(frame->height(), base + full);
    QCOMPARE(dialog->height(), base + full);

    // Seven rows, elided at the right with the full value in the tool tip.
    auto* layout = dialog->findChild<QFormLayout*>("certDetailsLayout");
    QCOMPARE(layout->rowCount(), 7);
    const QStringList labels{
        "Subject:", "Issuer:", "Serial number:", "Valid from:", "Valid to:", "Qualified:", "Thumbprint:"};
    const QStringList values = certificateDetailValues(dialog->getCertificate());
    QLineEdit* subject = nullptr;
    for (int i = 0; i < 7; ++i) {
        auto* label = qobject_cast<QLabel*>(layout->itemAt(i, QFormLayout::LabelRole)->widget());
        auto* field = qobject_cast<QLineEdit*>(layout->itemAt(i, QFormLayout::FieldRole)->widget());
        QCOMPARE(label->text(), labels.at(i));
        QCOMPARE(label->property("cascade").toString(), QString("2"));
        QVERIFY(field->isReadOnly());
        QCOMPARE(field->toolTip(), values.at(i));
        QCOMPARE(field->property("styling").toString(), QString("certDetails"));
        QCOMPARE(field->property("cascade").toString(), QString("3"));
        if (i == 0)
            subject = field;
    }
    // The subject is too long for the field and ends in an ellipsis once the layout has settled.
    // Without that last character it has to be the beginning of the full value in the tool tip.
    QTRY_VERIFY(subject->text().endsWith(QChar(0x2026)));
    QVERIFY(subject->toolTip().startsWith(subject->text().chopped(1)));
    const int shown = static_cast<int>(subject->text().size());
    dialog->resize(dialog->width() + 300, dialog->height());
    // The text is shortened anew for the wider field, so more characters fit.
    QTRY_VERIFY(subject->text().size() > shown);

    // Drops the opening heights and any resize caused by widening the dialog, so that only the
    // closing steps are compared.
    heights.clear();
    QTest::mouseClick(button(*dialog, "btnCertDetail"), Qt::LeftButton);
    QTRY_COMPARE(panel->height(), 0);
    // Counts down from the full height: 110 gives 85, 60, 35, 10 and then 0. The loop leaves out 0
    // itself, so it is added exactly once.
    QList<int> closing;
    for (int h = full - 25; h > 0; h -= 25)
        closing << h;
    closing << 0;
    QCOMPARE(heights, closing);
    QCOMPARE(dialog->height(), base);
}

void CertDialogTest::detailValues_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("values");
    // clang-format off
    QTest::newRow("qualified") << "Onequalified" << QStringList{"CN=One qualified, O=Penvora Tests, OU=Certificate dialog of the signing window", "CN=Dialog CA, O=Penvora Tests", "0A1BFF", "", "", "Yes", fixtureCertificate("Onequalified").thumbprint()};
    QTest::newRow("expired, fixed dates") << "Oneexpired" << QStringList{"CN=One expired, O=Penvora Tests, OU=Certificate dialog of the signing window", "CN=Dialog CA, O=Penvora Tests", "", "1. 1. 2020 00:00:00", "1. 1. 2021 00:00:00", "No", ""};
    // clang-format on
}

void CertDialogTest::detailValues()
{
    QFETCH(QString, file);
    QFETCH(QStringList, values);
    const QStringList actual = certificateDetailValues(fixtureCertificate(file));
    // Checked first, because the loop reads seven entries by index.
    QCOMPARE(actual.size(), 7);
    // Empty expectations are not checked here.
    for (int i = 0; i < 7; ++i) {
        if (!values.at(i).isEmpty())
            QCOMPARE(actual.at(i), values.at(i));
    }
    // The argument decides between the translation keys and the translated texts.
    QCOMPARE(certificateDetailLabels(false).first(), QString("CertFormCertSubject"));
    QCOMPARE(certificateDetailLabels(true).last(), QString("Thumbprint:"));
}

void CertDialogTest::placementAndEdges()
{
    // Moved away from the origin so that a position computed without the parent's offset would
    // fail.
    _parent.move(50, 30);
    Stores stores;
    // A store without a module starts no listing, so no wait dialog gets in the way of the mouse
    // events below.
    stores.custom("Custom");
    auto dialog = dialogOver(stores.list());
    auto* frame = dialog->findChild<QFrame*>("frame");
    // The parent's centre is at x = 50 + 450 = 500 and y = 30 + 300 = 330. A dialog 450 wide
    // therefore starts at x = 500 - 225 = 275. The height comes from the frame's size hint.
    QCOMPARE(dialog->pos(), QPoint(50 + 450 - dialog->width() / 2, 30 + 300 - frame->sizeHint().height() / 2));
    QVERIFY(dialog->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!(dialog->windowFlags() & Qt::WindowContextHelpButtonHint));
    QCOMPARE(dialog->windowModality(), Qt::ApplicationModal);
    QCOMPARE(dialog->minimumWidth(), 450);
    QCOMPARE(dialog->sizeHint(), frame->size());
    dialog->show();
    QTRY_COMPARE(storeBox(*dialog)->count(), 1);

    auto move = [&](int x) {
        // Moves without a pressed button and goes straight to the frame, so the result does not
        // depend on the real pointer.
        QMouseEvent event(QEvent::MouseMove, QPointF(x, 100), frame->mapToGlobal(QPointF(x, 100)), Qt::NoButton,
                          Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(frame, &event);
    };
    // Column 5 is the last one that counts as the left edge, and column 6 is already inside.
    move(5);
    QCOMPARE(frame->cursor().shape(), Qt::SizeHorCursor);
    move(6);
    QCOMPARE(frame->cursor().shape(), Qt::ArrowCursor);
    // The mirror image on the right: width - 1 is the last column, and five further in still
    // counts as the edge.
    move(frame->width() - 1 - 5);
    QCOMPARE(frame->cursor().shape(), Qt::SizeHorCursor);

    // A drag from the right edge: 4 pixels change nothing, 40 widen the dialog.
    const QRect start = dialog->geometry();
    // One pixel in from the last column, so the press lands in the zone that resizes.
    const QPointF edge(frame->width() - 2, 100);
    QMouseEvent press(QEvent::MouseButtonPress, edge, frame->mapToGlobal(edge), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(frame, &press);
    // `dx` is measured from the point of the press, not from the previous move. The drag by 40
    // after the one by 4 therefore widens the dialog by 40, not by 36 or 44.
    auto drag = [&](int dx) {
        const QPointF to = edge + QPointF(dx, 0);
        QMouseEvent event(QEvent::MouseMove, to, frame->mapToGlobal(edge) + QPointF(dx, 0), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(frame, &event);
    };
    drag(4);
    QCOMPARE(dialog->geometry(), start);
    drag(40);
    QCOMPARE(dialog->geometry().width(), start.width() + 40);
    // Dragging the right edge leaves the left one where it was, which also keeps the global
    // positions of later moves valid.
    QCOMPARE(dialog->geometry().left(), start.left());
    QMouseEvent release(QEvent::MouseButtonRelease, edge, frame->mapToGlobal(edge), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(frame, &release);
    dialog->reject();
}

// With a certificate chosen, Tab to the details button and Enter opens the details instead of
// confirming the choice, and Tab to Cancel and Enter cancels.
void CertDialogTest::enterPressesTheFocusedButton()
{
    Stores stores;
    auto dialog = listedDialog(stores, {});
    QVERIFY(dialog);
    // Choosing a row enables OK. Without that, Enter on the details button could not confirm by
    // mistake and the test would show nothing.
    certBox(*dialog)->setCurrentIndex(0);
    QVERIFY(button(*dialog, "btnOk")->isEnabled());
    QSignalSpy configurationSet(dialog.get(), &CertDialog::configurationSet);
    auto* panel = dialog->findChild<QWidget*>("widgetBottomGroup");
    QCOMPARE(panel->height(), 0);
    QVERIFY(uitest::tabTo(button(*dialog, "btnCertDetail")));
    uitest::pressReturn(dialog.get());
    // The panel opens in steps driven by the event loop, so its height is above zero only after a
    // moment.
    QTRY_VERIFY(panel->height() > 0);
    QVERIFY(dialog->isVisible());
    QVERIFY(uitest::tabTo(button(*dialog, "btnCancel")));
    uitest::pressReturn(dialog.get());
    QVERIFY(!dialog->isVisible());
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    // Neither press of Enter reached OK: one opened the details and the other cancelled.
    QCOMPARE(configurationSet.count(), 0);
}

// Generates a main function with a QApplication that runs the slots. The generated moc source has
// to be included below it because the Q_OBJECT class is defined in a source file.
QTEST_MAIN(CertDialogTest)
#include "tst_certdialog.moc"
