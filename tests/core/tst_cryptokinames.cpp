/*
 * Checks the Cryptoki name tables, one data row for each: values must rise strictly, and names
 * must carry the table's prefix and occur once in it. The data function copies the arrays into
 * lists, which Qt Test can hand on to the test function.
 */
#include "core/cryptokinames.h"

#include <QSet>
#include <QtTest>

class CryptokiNamesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void tablesAreSortedAndUnique_data();
    void tablesAreSortedAndUnique();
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
    // The set is new for each data row, so a name has to be unique within its own table, not
    // across them.
    QSet<QString> names;
    for (qsizetype i = 0; i < table.size(); ++i) {
        const QString name = QString::fromLatin1(table.at(i).name);
        if (i > 0)
            QVERIFY2(table.at(i - 1).value < table.at(i).value, qPrintable(name));
        // One value can have several names, joined as in "CKR_A or CKR_B"; the parts are checked
        // separately.
        for (const QString& alias : name.split(QStringLiteral(" or "))) {
            QVERIFY2(alias.startsWith(prefix), qPrintable(alias));
            QVERIFY2(!names.contains(alias), qPrintable(alias));
            names.insert(alias);
        }
    }
}

QTEST_GUILESS_MAIN(CryptokiNamesTest)
#include "tst_cryptokinames.moc"
