/*
 * Runs the attribute conversions of CkAttributeParser over tables of texts and checks the
 * CK_ATTRIBUTE they fill, or that a refused text leaves the structure as it was. A table row names
 * its conversion by a string, conversion() turns that into a callable with one common signature,
 * and the test body compares result, bytes and logged warnings. Further tables cover a null output
 * pointer and the boolean translation with its PKCS#11 return codes. A MessageCapture has to exist
 * before the call whose warnings are compared.
 */
#include "pkcs11/XmlParser/ckattributeparser.h"
#include "tests/pkcs11/messagecapture.h"

#include <QtTest>

#include <cstdlib>
#include <functional>

namespace {

using Conversion = std::function<bool(const CkAttributeParser&, CK_ATTRIBUTE_TYPE, const QString&, CK_ATTRIBUTE*)>;

// An unknown kind is not rejected: it falls through to the byte array conversion, which is also
// how "ByteArray" gets there. A misspelt kind in a table would therefore test the wrong
// conversion.
Conversion conversion(const QString& kind)
{
    if (kind == QLatin1String("Bool"))
        return &CkAttributeParser::getAttributeBoolean;
    if (kind == QLatin1String("UnsignedLong"))
        return &CkAttributeParser::getAttributeUnsignedLong;
    if (kind == QLatin1String("String"))
        return &CkAttributeParser::getAttributeString;
    if (kind == QLatin1String("HexBinary"))
        return &CkAttributeParser::getAttributeHexBinary;
    if (kind == QLatin1String("Date"))
        return &CkAttributeParser::getAttributeDate;
    // This conversion takes bytes instead of a QString, so a plain member pointer would not fit
    // the common signature; the text is encoded as UTF-8 first.
    return [](const CkAttributeParser& parser, CK_ATTRIBUTE_TYPE type, const QString& text, CK_ATTRIBUTE* out) {
        return parser.getAttributeByteArray(type, text.toUtf8(), out);
    };
}

QByteArray ulongBytes(CK_ULONG value)
{
    // The expected bytes are the value's own memory, so they follow the width and byte order of
    // CK_ULONG on the machine that runs the test. QByteArray copies them, so the local may go out
    // of scope.
    return QByteArray(reinterpret_cast<const char*>(&value), sizeof(value));
}

}

class CkAttributeParserTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void conversions_data();
    void conversions();
    void nullOutput_data();
    void nullOutput();
    void translateBool_data();
    void translateBool();
};

void CkAttributeParserTest::conversions_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    // Accepted rows fill this column and refused rows fill the warning; conversions() compares
    // just the one that applies.
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("warning");

    const QString invalid = QStringLiteral("Attribute value is invalid");
    const QString noULong = QStringLiteral("Unable to convert parsed value to ULong!");
    const QString noDate = QStringLiteral("Unable to parse the dateTime!");
    QTest::newRow("TRUE") << "Bool" << "TRUE" << true << QByteArray("\x01", 1) << QString();
    QTest::newRow("True") << "Bool" << "True" << true << QByteArray("\x01", 1) << QString();
    // The length is given because the single byte is zero; read as a C string the literal would be
    // empty.
    QTest::newRow("false") << "Bool" << "FALSE" << true << QByteArray("\x00", 1) << QString();
    QTest::newRow("digit 1") << "Bool" << "1" << false << QByteArray() << invalid;
    QTest::newRow("digit 0") << "Bool" << "0" << false << QByteArray() << invalid;
    QTest::newRow("yes") << "Bool" << "yes" << false << QByteArray() << invalid;
    QTest::newRow("leading space") << "Bool" << " true" << false << QByteArray() << invalid;
    QTest::newRow("ulong zero") << "UnsignedLong" << "0" << true << ulongBytes(0) << QString();
    QTest::newRow("ulong 32-bit maximum") << "UnsignedLong" << "4294967295" << true << ulongBytes(0xFFFFFFFFUL)
                                          << QString();
    // This is 2^32, one above the largest accepted number. It is refused even where CK_ULONG is 64
    // bits wide.
    QTest::newRow("ulong above 32 bits") << "UnsignedLong" << "4294967296" << false << QByteArray() << noULong;
    QTest::newRow("ulong 64-bit maximum") << "UnsignedLong" << "18446744073709551615" << false << QByteArray()
                                          << noULong;
    QTest::newRow("ulong negative") << "UnsignedLong" << "-1" << false << QByteArray() << noULong;
    QTest::newRow("ulong hexadecimal") << "UnsignedLong" << "0x10" << false << QByteArray() << noULong;
    QTest::newRow("ulong text") << "UnsignedLong" << "two" << false << QByteArray() << noULong;
    // U+00C4 takes two bytes in UTF-8, so the value is 4 + 2 = 6 bytes long and no closing zero is
    // counted.
    QTest::newRow("string UTF-8 without terminator") << "String" << QStringLiteral("Key \u00C4") << true
                                                     << QByteArray("Key \xC3\x84") << QString();
    QTest::newRow("hex mixed case") << "HexBinary" << "0a0B" << true << QByteArray("\x0A\x0B") << QString();
    // An odd number of digits is read as if a zero stood in front: "abc" becomes 0A BC.
    QTest::newRow("hex odd length") << "HexBinary" << "abc" << true << QByteArray("\x0A\xBC") << QString();
    QTest::newRow("bytes copied") << "ByteArray" << "ab\x01" << true << QByteArray("ab\x01") << QString();
    QTest::newRow("leap day") << "Date" << "2024-02-29T23:59:59Z" << true << QByteArray("20240229") << QString();
    // The day is taken as written. In UTC this moment is 23:30 on 29 February, yet the result
    // stays 1 March.
    QTest::newRow("date as written with offset") << "Date" << "2024-03-01T00:30:00+01:00" << true
                                                 << QByteArray("20240301") << QString();
    QTest::newRow("month 13") << "Date" << "2024-13-01T00:00:00Z" << false << QByteArray() << noDate;
    QTest::newRow("no date") << "Date" << "yesterday" << false << QByteArray() << noDate;
    // clang-format on
}

void CkAttributeParserTest::conversions()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QByteArray, value);
    QFETCH(QString, warning);

    // Its address is a recognisable non-null pointer. Together with type 7 and length 99 it marks
    // the structure, so any write by a refused conversion shows up below.
    static char sentinel;
    CK_ATTRIBUTE attribute{7, &sentinel, 99};
    MessageCapture capture;
    const CkAttributeParser parser;
    // The type has its top bit set, so passing it through a signed 32-bit number would change it
    // on widening to 64 bits.
    QCOMPARE(conversion(kind)(parser, 0x81234567UL, text, &attribute), ok);
    if (!ok) {
        QCOMPARE(capture.warnings(), QStringList{warning});
        QCOMPARE(attribute.type, CK_ATTRIBUTE_TYPE(7));
        QCOMPARE(attribute.pValue, static_cast<void*>(&sentinel));
        QCOMPARE(attribute.ulValueLen, CK_ULONG(99));
        return;
    }
    QVERIFY(capture.warnings().isEmpty());
    QCOMPARE(attribute.type, CK_ATTRIBUTE_TYPE(0x81234567UL));
    QVERIFY(attribute.pValue != &sentinel);
    // The filled buffer belongs to the caller and is released with free. The bytes are copied out
    // first and the buffer freed before the comparison, because a failing QCOMPARE leaves the
    // function at once.
    const QByteArray actual(static_cast<const char*>(attribute.pValue), int(attribute.ulValueLen));
    std::free(attribute.pValue);
    QCOMPARE(actual, value);
}

void CkAttributeParserTest::nullOutput_data()
{
    // clang-format off
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::newRow("Bool") << "Bool" << "true";
    QTest::newRow("UnsignedLong") << "UnsignedLong" << "1";
    QTest::newRow("String") << "String" << "x";
    QTest::newRow("HexBinary") << "HexBinary" << "00";
    QTest::newRow("ByteArray") << "ByteArray" << "x";
    QTest::newRow("Date") << "Date" << "2024-02-29T23:59:59Z";
    // clang-format on
}

void CkAttributeParserTest::nullOutput()
{
    QFETCH(QString, kind);
    QFETCH(QString, text);
    MessageCapture capture;
    // The texts in the table are convertible, so the null pointer is the one reason to refuse.
    QVERIFY(!conversion(kind)(CkAttributeParser(), 1, text, nullptr));
    QCOMPARE(capture.warnings(), QStringList{QStringLiteral("Output parameter is NULL!")});
}

void CkAttributeParserTest::translateBool_data()
{
    // clang-format off
    QTest::addColumn<QString>("text");
    QTest::addColumn<CK_RV>("rv");
    QTest::addColumn<int>("value");
    QTest::newRow("tRuE") << "tRuE" << CK_RV(CKR_OK) << 1;
    QTest::newRow("fAlSe") << "fAlSe" << CK_RV(CKR_OK) << 0;
    // 42 is what the output holds before the call, so these rows require that a refused text
    // writes nothing.
    QTest::newRow("trailing space") << "false " << CK_RV(CKR_ATTRIBUTE_VALUE_INVALID) << 42;
    QTest::newRow("empty") << "" << CK_RV(CKR_ATTRIBUTE_VALUE_INVALID) << 42;
    // clang-format on
}

void CkAttributeParserTest::translateBool()
{
    QFETCH(QString, text);
    QFETCH(CK_RV, rv);
    QFETCH(int, value);
    CK_BBOOL out = 42;
    QCOMPARE(CkAttributeParser().translateBool(text, &out), rv);
    QCOMPARE(int(out), value);

    // Created after the first call, so only the warning for the null pointer is counted. The rows
    // with invalid text expect the same code here, which means the pointer is checked before the
    // text.
    MessageCapture capture;
    QCOMPARE(CkAttributeParser().translateBool(text, nullptr), CK_RV(CKR_ARGUMENTS_BAD));
    QCOMPARE(capture.warnings(), QStringList{QStringLiteral("Output parameter is NULL!")});
}

QTEST_GUILESS_MAIN(CkAttributeParserTest)
#include "tst_ckattributeparser.moc"
