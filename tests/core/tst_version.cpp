/*
 * Checks ordering, text output and assignment of Version through objects built from dotted text.
 * Components are compared as integers from the left, and a part that cannot be read as an int
 * counts as 0.
 */
#include "core/version.h"

#include <QtTest>

class VersionTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void order_data();
    void order();
    void text_data();
    void text();
    void selfAssignmentKeepsComponents();
};

void VersionTest::order_data()
{
    // clang-format off
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<bool>("less");
    QTest::newRow("numbers, not text") << "9" << "10" << true;
    QTest::newRow("10 not less than 9") << "10" << "9" << false;
    // When one version is a prefix of the other, length decides: 1.2 is not padded to equal 1.2.0.
    QTest::newRow("shorter is less") << "1.2" << "1.2.0" << true;
    QTest::newRow("trailing zero not less") << "1.2.0" << "1.2" << false;
    QTest::newRow("equal not less") << "2.6.1" << "2.6.1" << false;
    QTest::newRow("first difference decides") << "1.10.0" << "1.9.9" << false;
    QTest::newRow("non-number is 0") << "2.x" << "2.0" << false;
    QTest::newRow("negative component") << "1.-2" << "1.0" << true;
    // clang-format on
}

void VersionTest::order()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(bool, less);
    QCOMPARE(Version(a) < Version(b), less);
}

void VersionTest::text_data()
{
    // clang-format off
    QTest::addColumn<QString>("version");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("expected");
    // Count -1 prints every component, while -2 yields empty text just as 0 does, so -1 is a
    // special value and not one of many negatives.
    QTest::newRow("all") << "1.2.3" << -1 << "1.2.3";
    QTest::newRow("padded") << "3" << 3 << "3.0.0";
    QTest::newRow("count 0") << "3" << 0 << "";
    QTest::newRow("other negative count") << "3.1" << -2 << "";
    QTest::newRow("cut") << "1.2.3.4" << 2 << "1.2";
    QTest::newRow("empty text is 0") << "" << -1 << "0";
    QTest::newRow("empty parts kept") << "1..3" << -1 << "1.0.3";
    QTest::newRow("non-number part") << "2.x" << -1 << "2.0";
    QTest::newRow("minus sign kept") << "1.-2" << -1 << "1.-2";
    QTest::newRow("beyond 32 bits") << "4294967296.1" << -1 << "0.1";
    // 2147483648 is one above the int maximum; the part becomes 0 rather than wrapping to a
    // negative number or stopping at the maximum.
    QTest::newRow("beyond int max") << "2147483648" << -1 << "0";
    // clang-format on
}

void VersionTest::text()
{
    QFETCH(QString, version);
    QFETCH(int, count);
    QFETCH(QString, expected);
    QCOMPARE(Version(version).toString(count), expected);
}

void VersionTest::selfAssignmentKeepsComponents()
{
    Version v(QStringLiteral("4.5.6"));
    Version& alias = v;
    // Source and target are one object here, so an assignment that cleared the target before
    // copying would lose 4.5.6.
    v = alias;
    QCOMPARE(v.toString(), QStringLiteral("4.5.6"));
    v = Version(QStringLiteral("7"));
    QCOMPARE(v.toString(), QStringLiteral("7"));
}

QTEST_GUILESS_MAIN(VersionTest)
#include "tst_version.moc"
