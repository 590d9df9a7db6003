#include "core/cryptokinames.h"

#include <QSet>
#include <QtTest>

class CryptokiNamesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tablesAreSortedAndUnique_data();
    void tablesAreSortedAndUnique();
    void lookUp_data();
    void lookUp();
};

namespace {
template <std::size_t N>
QList<cryptokinames::Name> rows(const cryptokinames::Name (&table)[N])
{
    return QList<cryptokinames::Name>(std::begin(table), std::end(table));
}
}

Q_DECLARE_METATYPE(QList<cryptokinames::Name>)

void CryptokiNamesTest::tablesAreSortedAndUnique_data()
{
    QTest::addColumn<QList<cryptokinames::Name>>("table");
    QTest::addColumn<QString>("prefix");
    // clang-format off
    QTest::newRow("return values") << rows(cryptokinames::returnValues) << "CKR_";
    QTest::newRow("mechanisms") << rows(cryptokinames::mechanisms) << "CKM_";
    QTest::newRow("attributes") << rows(cryptokinames::attributes) << "CKA_";
    // clang-format on
}

// The look-up is a binary search: an unsorted or doubled entry would hide names.
void CryptokiNamesTest::tablesAreSortedAndUnique()
{
    QFETCH(QList<cryptokinames::Name>, table);
    QFETCH(QString, prefix);
    QSet<QString> names;
    for (qsizetype i = 0; i < table.size(); ++i) {
        const QString name = QString::fromLatin1(table.at(i).name);
        if (i > 0)
            QVERIFY2(table.at(i - 1).value < table.at(i).value, qPrintable(name));
        for (const QString& alias : name.split(QStringLiteral(" or "))) {
            QVERIFY2(alias.startsWith(prefix), qPrintable(alias));
            QVERIFY2(!names.contains(alias), qPrintable(alias));
            names.insert(alias);
        }
    }
}

void CryptokiNamesTest::lookUp_data()
{
    QTest::addColumn<QString>("table");
    QTest::addColumn<qulonglong>("value");
    QTest::addColumn<QString>("name");
    // clang-format off
    QTest::newRow("first") << "ckr" << qulonglong(CKR_OK) << "CKR_OK";
    QTest::newRow("last") << "ckr" << qulonglong(CKR_FUNCTION_REJECTED) << "CKR_FUNCTION_REJECTED";
    QTest::newRow("vendor return value") << "ckr" << qulonglong(CKR_VENDOR_DEFINED) << "CKR_VENDOR_DEFINED";
    QTest::newRow("gap between return values") << "ckr" << qulonglong(0x4) << "Unknown";
    QTest::newRow("past the vendor base") << "ckr" << qulonglong(CKR_VENDOR_DEFINED + 1) << "Unknown";
    QTest::newRow("mechanism") << "ckm" << qulonglong(CKM_SHA256_RSA_PKCS) << "CKM_SHA256_RSA_PKCS";
    QTest::newRow("two names") << "ckm" << qulonglong(CKM_EC_KEY_PAIR_GEN) << "CKM_ECDSA_KEY_PAIR_GEN or CKM_EC_KEY_PAIR_GEN";
    QTest::newRow("vendor mechanism") << "ckm" << qulonglong(CKM_VENDOR_DEFINED) << "CKM_VENDOR_DEFINED";
    QTest::newRow("attribute") << "cka" << qulonglong(CKA_CLASS) << "CKA_CLASS";
    QTest::newRow("array attribute") << "cka" << qulonglong(CKA_ALLOWED_MECHANISMS) << "CKA_ALLOWED_MECHANISMS";
    QTest::newRow("unknown attribute") << "cka" << qulonglong(0x7FFFFFFF) << "Unknown";
    // clang-format on
}

void CryptokiNamesTest::lookUp()
{
    QFETCH(QString, table);
    QFETCH(qulonglong, value);
    QFETCH(QString, name);
    const auto v = static_cast<CK_ULONG>(value);
    const char* found = table == "ckr"   ? cryptokinames::ckrName(v)
                        : table == "ckm" ? cryptokinames::ckmName(v)
                                         : cryptokinames::ckaName(v);
    QCOMPARE(QString::fromLatin1(found), name);
}

QTEST_GUILESS_MAIN(CryptokiNamesTest)
#include "tst_cryptokinames.moc"
