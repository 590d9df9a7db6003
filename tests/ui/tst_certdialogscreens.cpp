#include "tests/support/testsupport.h"
#include "tests/ui/certdialogtestsupport.h"
#include "tests/ui/uitestsupport.h"

#include <QAbstractItemView>
#include <QDir>
#include <QPainter>
#include <QtTest>

#include <cstdio>

using namespace certtest;

namespace {

// A stand-in for the signing window: a plain area that the dialog centres on and darkens.
class Backdrop : public QWidget
{
public:
    Backdrop()
    {
        setProperty("global_background", true);
        resize(900, 760);
    }
    QSize sizeHint() const override { return size(); }
};

// The window with the widgets drawn where they stand over it.
QPixmap over(QWidget& window, const QList<QWidget*>& widgets)
{
    QPixmap picture = window.grab();
    QPainter painter(&picture);
    for (QWidget* widget : widgets)
        painter.drawPixmap(widget->mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0)), widget->grab());
    return picture;
}

// A widget's place in global coordinates.
QRect globalRect(const QWidget* widget)
{
    return QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size());
}

// Opens the box's list and waits until it is on the screen. With no window manager the X server passes
// the input focus around as windows map; when the focus comes back to the program late, Qt takes the
// program for deactivated and closes its popups, so a list closed before it was shown is opened again.
QWidget* openList(CustomComboBox* box)
{
    QWidget* popup = box->view()->window();
    for (int attempt = 0; attempt < 5; ++attempt) {
        box->showPopup();
        if (QTest::qWaitFor([popup] {
                return !popup->isVisible() || (popup->windowHandle() && popup->windowHandle()->isExposed());
            })
            && popup->isVisible())
            return popup;
    }
    return nullptr;
}

}

// Saves pictures of the certificate dialog with two stores and both tokens listed, its lists opened
// and its details shown, in both themes, for a person to look at; the file names are printed.
class CertDialogScreens : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void dialog_data();
    void dialog();

private:
    void save(const QPixmap& picture, const QString& name);
    QDir _dir;
};

void CertDialogScreens::initTestCase()
{
    QVERIFY(testsupport::installTranslation("Penvora_en"));
    useFixtureTokens();
    _dir.setPath(qEnvironmentVariable("PENVORA_SCREENSHOT_DIR", QDir::currentPath()));
    QVERIFY(_dir.mkpath("."));
}

void CertDialogScreens::save(const QPixmap& picture, const QString& name)
{
    QVERIFY(!picture.isNull());
    const QString path = _dir.filePath(name);
    QVERIFY(picture.save(path));
    std::printf("screenshot: %s\n", qPrintable(path));
    std::fflush(stdout);
}

void CertDialogScreens::dialog_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << uitest::lightTheme;
    QTest::newRow("dark") << uitest::darkTheme;
}

void CertDialogScreens::dialog()
{
    QFETCH(QString, theme);
    const QString suffix = theme == uitest::lightTheme ? "light" : "dark";
    uitest::applyTheme(theme);
    Backdrop window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    dialogtest::LogLines log;
    Stores stores;
    stores.fixed("SoftHSM", softHsm());
    stores.custom("Own module");
    Configuration configuration;
    configuration.pkcs11Library = softHsm();
    configuration.signingCertificateDigest = fixtureCertificate("Onequalified").thumbprint();
    CertDialog dialog(&window, &window, stores.list(), false, false, SignatureType::Single, configuration);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(waitListed(dialog, log, 0));
    QCOMPARE(certBox(dialog)->count(), 8);
    QTest::qWait(100);
    save(over(window, {&dialog}), "certdialog-" + suffix + ".png");
    // The long certificate entries squeeze nothing: both boxes end at the same place and their
    // buttons stand one above the other.
    const QRect store = globalRect(storeBox(dialog));
    const QRect certificate = globalRect(certBox(dialog));
    QCOMPARE(certificate.right(), store.right());
    QCOMPARE(globalRect(button(dialog, "btnCertDetail")),
             globalRect(button(dialog, "btnReload")).translated(0, certificate.top() - store.top()));

    QWidget* popup = openList(certBox(dialog));
    QVERIFY(popup);
    QTest::qWait(100);
    save(over(window, {&dialog, popup}), "certdialog-certificates-" + suffix + ".png");
    // Its entries fit the box, so the list opens as wide as the box, within the dialog.
    QCOMPARE(popup->geometry().left(), certificate.left());
    QCOMPARE(popup->geometry().width(), certificate.width());
    QVERIFY(popup->geometry().right() <= globalRect(&dialog).right());
    certBox(dialog)->hidePopup();

    popup = openList(storeBox(dialog));
    QVERIFY(popup);
    QTest::qWait(100);
    save(over(window, {&dialog, popup}), "certdialog-stores-" + suffix + ".png");
    storeBox(dialog)->hidePopup();

    auto* panel = dialog.findChild<QWidget*>("widgetBottomGroup");
    button(dialog, "btnCertDetail")->click();
    QTRY_COMPARE(panel->height(), panel->sizeHint().height());
    QTest::qWait(100);
    save(over(window, {&dialog}), "certdialog-details-" + suffix + ".png");
    dialog.reject();
}

QTEST_MAIN(CertDialogScreens)
#include "tst_certdialogscreens.moc"
