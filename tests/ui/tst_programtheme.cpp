#include "protocol/penvoraproperties.h"
#include "tests/ui/uitestsupport.h"
#include "ui/widgets/titlebar.h"

#include <QThread>
#include <QtTest>

// A program that installs no theme of its own, as the tray and the PKCS#11 host: the first window that
// takes a theme image installs the light theme, so its frameless windows are not drawn unstyled.
class ProgramThemeTest : public QObject
{
    Q_OBJECT

private slots:
    // First: the next case shows that no properties were left behind by it.
    void pathFromWorkerThreadCreatesNoProperties();
    void firstTitleBarInstallsTheLightTheme();
};

// Non-GUI code reads the theme path from any thread; a worker must neither create the process-wide
// properties nor set the application's style sheet.
void ProgramThemeTest::pathFromWorkerThreadCreatesNoProperties()
{
    QString path;
    const std::unique_ptr<QThread> worker(QThread::create([&path] { path = UiTheme::path(); }));
    worker->start();
    QVERIFY(worker->wait(10000));
    QCOMPARE(path, uitest::lightTheme);
    QVERIFY(qApp->styleSheet().isEmpty());
}

void ProgramThemeTest::firstTitleBarInstallsTheLightTheme()
{
    QVERIFY(qApp->styleSheet().isEmpty());
    TitleBar bar(nullptr);
    const QString light = uitest::readResource(uitest::lightTheme + QStringLiteral("Style"))
                          + uitest::readResource(uitest::lightTheme + QStringLiteral("Buttons"));
    QVERIFY(!light.isEmpty());
    QCOMPARE(qApp->styleSheet(), light);
    QVERIFY(PenvoraProperties::instance()->isStyleSheetApplied());
    QCOMPARE(UiTheme::path(), uitest::lightTheme);
}

QTEST_MAIN(ProgramThemeTest)
#include "tst_programtheme.moc"
