/*
 * Checks how the fixed-width text fields and the flags of Cryptoki structures turn into the values
 * that Pkcs11TokenInfo and Pkcs11SlotInfo return. The structures are built in memory, so no module
 * is loaded. QtTest runs a function ending in _data first and then calls the test of the same name
 * once per row. The tests write text through fill(), wrap the structure in the class under test
 * and compare its getters.
 */
#include "core/pkcs11slotinfo.h"
#include "core/pkcs11tokeninfo.h"

#include <QtTest>

#include <cstring>

class Pkcs11InfoTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tokenFields_data();
    void tokenFields();
    void slotFields();
    void protectedAuthenticationPath_data();
    void protectedAuthenticationPath();
};

namespace {

// Lays text out as Cryptoki does: blank padded, with no terminator. N comes from the array itself,
// so longer input is cut to the field. "Maker" in a 32-byte field becomes 5 letters and 27 blanks.
template <std::size_t N>
void fill(unsigned char (&field)[N], const QByteArray& bytes)
{
    std::memset(field, ' ', N);
    std::memcpy(field, bytes.constData(), std::min<std::size_t>(N, static_cast<std::size_t>(bytes.size())));
}

}

void Pkcs11InfoTest::tokenFields_data()
{
    QTest::addColumn<QByteArray>("label");
    QTest::addColumn<QString>("expected");
    QTest::newRow("blank padded") << QByteArray("Thirteen char") << QStringLiteral("Thirteen char");
    QTest::newRow("leading blanks") << QByteArray("  Token") << QStringLiteral("Token");
    QTest::newRow("tabs and line ends") << QByteArray("\tToken\r\n") << QStringLiteral("Token");
    QTest::newRow("inner blanks stay") << QByteArray("My  token") << QStringLiteral("My  token");
    QTest::newRow("all blanks") << QByteArray() << QString();
    // 5 letters and 27 zeros fill the 32 bytes, so no blank is left to trim and the zeros must
    // survive.
    QTest::newRow("zero padding is no white space")
        << QByteArray("Token").append(27, '\0') << QStringLiteral("Token").append(QString(27, QChar(0)));
    // The explicit length 11 keeps the bytes behind the zero, which a plain literal conversion
    // would drop.
    QTest::newRow("no terminator looked for")
        << QByteArray("Label\0After", 11) << QStringLiteral("Label").append(QChar(0)).append(QStringLiteral("After"));
    // 30 + 2 = 32 bytes, so reserving the last byte for a terminator would split the character.
    QTest::newRow("two-byte character ends at byte 32")
        << QByteArray(30, 'a').append("\xC5\xA1") << QString(30, QLatin1Char('a')).append(QChar(0x0161));
    QTest::newRow("malformed sequence") << QByteArray("Tok\xFF") << QStringLiteral("Tok").append(QChar(0xFFFD));
}

void Pkcs11InfoTest::tokenFields()
{
    QFETCH(QByteArray, label);
    QFETCH(QString, expected);
    CK_TOKEN_INFO info{};
    fill(info.label, label);
    fill(info.manufacturerID, "Maker");
    fill(info.model, "Model 1");
    fill(info.serialNumber, "0123456789ABCDEF");
    const Pkcs11TokenInfo token(info);
    QCOMPARE(token.getLabel(), expected);
    QCOMPARE(token.getManufacturerId(), QStringLiteral("Maker"));
    QCOMPARE(token.getModel(), QStringLiteral("Model 1"));
    QCOMPARE(token.getSerialNumber(), QStringLiteral("0123456789ABCDEF"));
}

// The slot ID is not part of CK_SLOT_INFO and is handed over separately.
void Pkcs11InfoTest::slotFields()
{
    CK_SLOT_INFO info{};
    fill(info.slotDescription, QByteArray());
    fill(info.manufacturerID, QByteArray(32, 'm'));
    const Pkcs11SlotInfo slot(CK_SLOT_ID(0x5196dad0), info);
    QCOMPARE(slot.getSlotId(), CK_SLOT_ID(0x5196dad0));
    QCOMPARE(slot.getSlotDescription(), QString());
    QCOMPARE(slot.getManufacturerId(), QString(32, QLatin1Char('m')));
}

void Pkcs11InfoTest::protectedAuthenticationPath_data()
{
    QTest::addColumn<quint64>("flags");
    QTest::addColumn<bool>("expected");
    QTest::newRow("only the bit") << quint64(CKF_PROTECTED_AUTHENTICATION_PATH) << true;
    QTest::newRow("every other bit") << quint64(~CKF_PROTECTED_AUTHENTICATION_PATH) << false;
    QTest::newRow("with others") << quint64(CKF_PROTECTED_AUTHENTICATION_PATH | CKF_LOGIN_REQUIRED | CKF_RNG) << true;
    QTest::newRow("none") << quint64(0) << false;
}

void Pkcs11InfoTest::protectedAuthenticationPath()
{
    QFETCH(quint64, flags);
    QFETCH(bool, expected);
    CK_TOKEN_INFO info{};
    info.flags = static_cast<CK_FLAGS>(flags);
    QCOMPARE(Pkcs11TokenInfo(info).hasProtectedAuthenticationPath(), expected);
}

QTEST_GUILESS_MAIN(Pkcs11InfoTest)
#include "tst_pkcs11info.moc"
