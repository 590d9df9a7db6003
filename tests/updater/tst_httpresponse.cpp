/*
 * Feeds small XML documents to HttpResponse and checks the url, version and notice it takes from
 * them. Most cases are rows of one table, each read into a fresh object; the last two tests cover
 * a missing language and several reads into the same object. The notice depends on the
 * application's "lang" property, which init() sets to "sk" before each row, so a test may change
 * it freely.
 */
#include "updater/httpresponse.h"

#include <QtTest>

class HttpResponseTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void read_data();
    void read();
    void noticeWithoutLanguageIsSkipped();
    void laterReadKeepsWhatTheFileLacks();
};

void HttpResponseTest::init()
{
    // Set again for each row, because noticeWithoutLanguageIsSkipped() takes the property away.
    QCoreApplication::instance()->setProperty("lang", QStringLiteral("sk"));
}

void HttpResponseTest::read_data()
{
    // clang-format off
    QTest::addColumn<QByteArray>("xml");
    // The expected return value. It depends on the url alone: a missing version does not make a
    // document invalid.
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("website");
    QTest::addColumn<QString>("notice");

    // White space around the url and the version is cut off.
    QTest::newRow("url and version, no notice")
        << QByteArray("<Penvora><url> https://a.example/p </url><version> 2.6.1 </version></Penvora>") << true
        << "2.6.1" << "https://a.example/p" << QString();
    // Trimming leaves an empty url, which counts as missing, yet the version after it is still
    // read.
    QTest::newRow("url only white space")
        << QByteArray("<Penvora><url>  \n </url><version>2.6.1</version></Penvora>") << false << "2.6.1" << ""
        << QString();
    QTest::newRow("no url") << QByteArray("<Penvora><version>3</version></Penvora>") << false << "3" << ""
                            << QString();
    QTest::newRow("no version stays 0.0.0")
        << QByteArray("<Penvora><url>u</url></Penvora>") << true << "0.0.0" << "u" << QString();
    // The part that is no number turns into 0 and the parts after it are kept: 2.x.1 becomes
    // 2.0.1.
    QTest::newRow("non-number part is 0")
        << QByteArray("<Penvora><url>u</url><version>2.x.1</version></Penvora>") << true << "2.0.1" << "u"
        << QString();
    QTest::newRow("elements found at any depth")
        << QByteArray("<Penvora><a><b><url>u</url></b><version>1.2</version></a></Penvora>") << true << "1.2"
        << "u" << QString();
    QTest::newRow("names are case-sensitive")
        << QByteArray("<Penvora><URL>u</URL><Version>9</Version></Penvora>") << false << "0.0.0" << ""
        << QString();
    // Reading stops at </Penvora>, so the version behind it is not seen and the default 0.0.0
    // remains.
    QTest::newRow("tokens after the root end are not read")
        << QByteArray("<x><Penvora><url>u</url></Penvora><version>9</version></x>") << true << "0.0.0" << "u"
        << QString();
    // The broken end does not undo the result: the url was complete before the error, so the read
    // counts as valid.
    QTest::newRow("stream error after url keeps what was read")
        << QByteArray("<Penvora><url>u</url><version>4.1</version><broken") << true << "4.1" << "u" << QString();
    // The text before <b> is kept as the url, but reading ends there. The version 4.1 is not
    // reached and stays 0.0.0.
    QTest::newRow("child element inside url ends the read")
        << QByteArray("<Penvora><url>u<b>x</b></url><version>4.1</version></Penvora>") << true << "0.0.0" << "u"
        << QString();
    // <SK> does not match "sk". The spaces around the CDATA section stay, unlike those of the url,
    // and its content arrives as plain text with the tags in it.
    QTest::newRow("notice of the language, exact case, not trimmed")
        << QByteArray("<Penvora><url>u</url><notice><en>E</en><SK>upper</SK><sk> <![CDATA[<b>N</b>]]> "
                      "</sk></notice></Penvora>")
        << true << "0.0.0" << "u" << " <b>N</b> ";
    QTest::newRow("later element of the language replaces")
        << QByteArray("<Penvora><url>u</url><notice><sk>one</sk><sk>two</sk></notice></Penvora>") << true
        << "0.0.0" << "u" << "two";
    QTest::newRow("no element of the language")
        << QByteArray("<Penvora><notice><en>E</en></notice><url>u</url></Penvora>") << true << "0.0.0" << "u"
        << QString();
    // clang-format on
}

void HttpResponseTest::read()
{
    QFETCH(QByteArray, xml);
    QFETCH(bool, valid);
    QFETCH(QString, version);
    QFETCH(QString, website);
    QFETCH(QString, notice);

    // Has to come before the read that logs the message. Qt Test also fails the row if the
    // announced warning does not appear.
    if (!valid)
        QTest::ignoreMessage(QtWarningMsg, "Missing website url in http response");
    HttpResponse response;
    QCOMPARE(response.deserializeXml(xml), valid);
    QCOMPARE(response.version().toString(), version);
    QCOMPARE(response.website(), website);
    QCOMPARE(response.notice(), notice);
    // QString compares null and empty as equal, so the comparison above cannot tell a missing
    // notice from an empty one.
    QCOMPARE(response.notice().isNull(), notice.isNull());
}

void HttpResponseTest::noticeWithoutLanguageIsSkipped()
{
    // Setting an invalid QVariant removes a dynamic property, so the application has no language
    // at all here.
    QCoreApplication::instance()->setProperty("lang", QVariant());
    QTest::ignoreMessage(QtWarningMsg, "Application language wasn't set");
    HttpResponse response;
    // The language elements are then read past as unknown elements: the url inside still counts.
    QVERIFY(
        response.deserializeXml("<Penvora><notice><sk><url>inner</url></sk></notice><version>1</version></Penvora>"));
    QCOMPARE(response.website(), QStringLiteral("inner"));
    QCOMPARE(response.version().toString(), QStringLiteral("1"));
    QVERIFY(response.notice().isNull());
}

// Three reads go into one object, and each document lacks something an earlier one gave. What is
// lacking keeps its old value, and a missing url is then no error either.
void HttpResponseTest::laterReadKeepsWhatTheFileLacks()
{
    HttpResponse response;
    QVERIFY(
        response.deserializeXml("<Penvora><url>u1</url><version>2.6.2</version><notice><sk>N</sk></notice></Penvora>"));
    // The earlier address still counts: the record is never cleared.
    QVERIFY(response.deserializeXml("<Penvora><version>3.0</version></Penvora>"));
    QCOMPARE(response.website(), QStringLiteral("u1"));
    QCOMPARE(response.version().toString(), QStringLiteral("3.0"));
    QVERIFY(response.deserializeXml("<Penvora><url>u2</url></Penvora>"));
    QCOMPARE(response.website(), QStringLiteral("u2"));
    QCOMPARE(response.version().toString(), QStringLiteral("3.0"));
    // The notice of the first document has survived two reads that had none.
    QCOMPARE(response.notice(), QStringLiteral("N"));
}

// Runs with a QCoreApplication, which is enough for the "lang" property and needs no display.
QTEST_GUILESS_MAIN(HttpResponseTest)
#include "tst_httpresponse.moc"
