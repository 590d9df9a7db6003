/*
 * Checks that wipeSecret empties the QString or QByteArray it is given, while another copy that
 * shared the same data keeps its value.
 */
#include "core/securewipe.h"

#include <QtTest>

class SecureWipeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void soleOwnerIsEmptied();
    void sharedCopyKeepsItsPin();
};

void SecureWipeTest::soleOwnerIsEmptied()
{
    QString pin = QStringLiteral("123456");
    // A QString made from QStringLiteral points at static data; detaching gives it a buffer of its
    // own to wipe.
    pin.detach();
    wipeSecret(pin);
    QVERIFY(pin.isEmpty());

    QByteArray bytes("654321");
    wipeSecret(bytes);
    QVERIFY(bytes.isEmpty());
}

void SecureWipeTest::sharedCopyKeepsItsPin()
{
    // The form hands its PIN to the caller and then wipes its own reference.
    QString formPin = QString::fromLatin1("123456");
    const QString returned = formPin;
    wipeSecret(formPin);
    QVERIFY(formPin.isEmpty());
    QCOMPARE(returned, QStringLiteral("123456"));
}

QTEST_GUILESS_MAIN(SecureWipeTest)
#include "tst_securewipe.moc"
