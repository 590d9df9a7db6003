/*
 * Drives the module's digest calls through a StoreSession and checks return codes, reported
 * lengths and digest bytes. init() opens a new session before each test function or data row and
 * cleanup() drops it, so a digest left running by one test cannot reach the next. A digest begins
 * with start(), may take updates, and ends with C_Digest or C_DigestFinal. The tests pin down
 * which outcomes end it (a delivered result, bad arguments) and which leave it running (a length
 * query, a buffer that is too small).
 */
#include "lumtree11harness.h"

#include <QCryptographicHash>
#include <QtTest>

using namespace lumtree11test;

namespace {

// The pointer goes into the array's own buffer, so it holds only while the array is neither
// resized nor destroyed. Calling data() on a non-const array detaches it first, so a digest
// written here cannot alter a copy that shared the data.
CK_BYTE_PTR bytes(QByteArray& data)
{
    return reinterpret_cast<CK_BYTE_PTR>(data.data());
}

}

class Lumtree11DigestTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void knownAnswers_data();
    void knownAnswers();
    void partsAndSingleCallAgree();
    void lengthQueries();
    void badInputEndsDigest();
    void initChecks();
    void closingTheSessionEndsTheDigest();

private:
    CK_RV start(CK_MECHANISM_TYPE type);
    // Set only between init() and cleanup(). The tests dereference it unchecked, relying on the
    // QVERIFY in init() to keep a test from running when the session could not be opened.
    std::unique_ptr<StoreSession> _s;
};

void Lumtree11DigestTest::init()
{
    _s = std::make_unique<StoreSession>();
    QVERIFY(_s->isValid());
}

void Lumtree11DigestTest::cleanup()
{
    _s.reset();
}

// Hands the code back instead of checking it, because initChecks() expects refusals. The mechanism
// struct lives on this stack frame and is gone before the first data call.
CK_RV Lumtree11DigestTest::start(CK_MECHANISM_TYPE type)
{
    CK_MECHANISM mechanism = {type, nullptr, 0};
    return (*_s)->C_DigestInit(_s->session, &mechanism);
}

// The expected digests are those of the three bytes "abc" that knownAnswers() feeds in. Their
// lengths, 20, 32, 48 and 64 bytes, also serve as the expected answers to the length query.
void Lumtree11DigestTest::knownAnswers_data()
{
    QTest::addColumn<CK_MECHANISM_TYPE>("mechanism");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("SHA-1") << CK_MECHANISM_TYPE(CKM_SHA_1)
                           << QByteArray::fromHex("a9993e364706816aba3e25717850c26c9cd0d89d");
    QTest::newRow("SHA-256") << CK_MECHANISM_TYPE(CKM_SHA256)
                             << QByteArray::fromHex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    QTest::newRow("SHA-384") << CK_MECHANISM_TYPE(CKM_SHA384)
                             << QByteArray::fromHex("cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed"
                                                    "8086072ba1e7cc2358baeca134c825a7");
    QTest::newRow("SHA-512") << CK_MECHANISM_TYPE(CKM_SHA512)
                             << QByteArray::fromHex("ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
                                                    "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

void Lumtree11DigestTest::knownAnswers()
{
    QFETCH(CK_MECHANISM_TYPE, mechanism);
    QFETCH(QByteArray, expected);
    QByteArray data("abc");
    QCOMPARE(start(mechanism), CKR_OK);
    CK_ULONG size = 0;
    // A null buffer asks for the length only. The digest has to survive this, and the three bytes
    // must not be counted yet, since the same data is passed again below.
    QCOMPARE((*_s)->C_Digest(_s->session, bytes(data), 3, nullptr, &size), CKR_OK);
    QCOMPARE(size, CK_ULONG(expected.size()));
    // Eight spare bytes force the call to write back the true length: for SHA-1 the buffer has 28
    // bytes, and size must come back as 20 for the comparison to hold.
    QByteArray digest(int(size) + 8, '\0');
    size = CK_ULONG(digest.size());
    QCOMPARE((*_s)->C_Digest(_s->session, bytes(data), 3, bytes(digest), &size), CKR_OK);
    QCOMPARE(digest.left(int(size)), expected);
    // That ended the digest.
    QCOMPARE((*_s)->C_Digest(_s->session, bytes(data), 3, bytes(digest), &size), CKR_OPERATION_NOT_INITIALIZED);
}

void Lumtree11DigestTest::partsAndSingleCallAgree()
{
    // 100000 is 1562 * 64 + 32, so the first part ends halfway through a SHA-256 block and the
    // second has to continue it.
    QByteArray first(100000, 'a');
    QByteArray second("the rest");
    const QByteArray expected = QCryptographicHash::hash(first + second, QCryptographicHash::Sha256);
    QByteArray digest(32, '\0');
    CK_ULONG size = 32;
    QCOMPARE(start(CKM_SHA256), CKR_OK);
    QCOMPARE((*_s)->C_DigestUpdate(_s->session, bytes(first), CK_ULONG(first.size())), CKR_OK);
    QCOMPARE((*_s)->C_DigestUpdate(_s->session, bytes(second), CK_ULONG(second.size())), CKR_OK);
    QCOMPARE((*_s)->C_DigestFinal(_s->session, bytes(digest), &size), CKR_OK);
    QCOMPARE(digest, expected);
    // C_Digest after updates digests everything given so far and its own data.
    QCOMPARE(start(CKM_SHA256), CKR_OK);
    QCOMPARE((*_s)->C_DigestUpdate(_s->session, bytes(first), CK_ULONG(first.size())), CKR_OK);
    QCOMPARE((*_s)->C_Digest(_s->session, bytes(second), CK_ULONG(second.size()), bytes(digest), &size), CKR_OK);
    QCOMPARE(digest, expected);
    QCOMPARE((*_s)->C_DigestFinal(_s->session, bytes(digest), &size), CKR_OPERATION_NOT_INITIALIZED);
}

void Lumtree11DigestTest::lengthQueries()
{
    QByteArray data("abc");
    QByteArray digest(64, 'x');
    QCOMPARE(start(CKM_SHA256), CKR_OK);
    // One byte short of a SHA-256 digest. The call has to report 32 and leave the buffer alone,
    // which the 'x' filling makes visible.
    CK_ULONG size = 31;
    QCOMPARE((*_s)->C_Digest(_s->session, bytes(data), 3, bytes(digest), &size), CKR_BUFFER_TOO_SMALL);
    QCOMPARE(size, CK_ULONG(32));
    QCOMPARE(digest, QByteArray(64, 'x'));
    size = 0;
    QCOMPARE((*_s)->C_DigestFinal(_s->session, nullptr, &size), CKR_OK);
    QCOMPARE(size, CK_ULONG(32));
    size = 20;
    QCOMPARE((*_s)->C_DigestFinal(_s->session, bytes(digest), &size), CKR_BUFFER_TOO_SMALL);
    QCOMPARE(size, CK_ULONG(32));
    // None of these touched the data: the digest is still that of "abc".
    size = 32;
    QCOMPARE((*_s)->C_Digest(_s->session, bytes(data), 3, bytes(digest), &size), CKR_OK);
    QCOMPARE(digest.left(32), QCryptographicHash::hash("abc", QCryptographicHash::Sha256));
}

void Lumtree11DigestTest::badInputEndsDigest()
{
    QByteArray data("abc");
    QByteArray digest(32, '\0');
    CK_ULONG size = 32;
    QCOMPARE(start(CKM_SHA256), CKR_OK);
    // Empty input is refused and ends the digest.
    QCOMPARE((*_s)->C_Digest(_s->session, bytes(data), 0, bytes(digest), &size), CKR_ARGUMENTS_BAD);
    QCOMPARE((*_s)->C_Digest(_s->session, bytes(data), 3, bytes(digest), &size), CKR_OPERATION_NOT_INITIALIZED);
    QCOMPARE(start(CKM_SHA256), CKR_OK);
    // A null part with a nonzero length ends the digest just as empty input does, so the next case
    // needs its own start().
    QCOMPARE((*_s)->C_DigestUpdate(_s->session, nullptr, 3), CKR_ARGUMENTS_BAD);
    QCOMPARE((*_s)->C_DigestUpdate(_s->session, bytes(data), 3), CKR_OPERATION_NOT_INITIALIZED);
    QCOMPARE(start(CKM_SHA256), CKR_OK);
    // A missing length pointer is an error and not a length query, so this ends the digest too.
    QCOMPARE((*_s)->C_DigestFinal(_s->session, bytes(digest), nullptr), CKR_ARGUMENTS_BAD);
    // The session is free again: a search can start.
    CK_ATTRIBUTE none{};
    QCOMPARE((*_s)->C_FindObjectsInit(_s->session, &none, 0), CKR_OK);
}

void Lumtree11DigestTest::initChecks()
{
    // SHA-224 is a hash that the module does not offer and CKM_RSA_PKCS is no hash at all; both
    // get the same code.
    QCOMPARE(start(CKM_SHA224), CKR_MECHANISM_INVALID);
    QCOMPARE(start(CKM_RSA_PKCS), CKR_MECHANISM_INVALID);
    CK_BYTE parameter = 0;
    CK_MECHANISM withParameter = {CKM_SHA256, &parameter, 1};
    QCOMPARE((*_s)->C_DigestInit(_s->session, &withParameter), CKR_ARGUMENTS_BAD);
    // The length stays 1 here, so a nonzero length is refused even without a pointer.
    withParameter.pParameter = nullptr;
    QCOMPARE((*_s)->C_DigestInit(_s->session, &withParameter), CKR_ARGUMENTS_BAD);
    QCOMPARE((*_s)->C_DigestInit(_s->session, nullptr), CKR_ARGUMENTS_BAD);
    // This also shows that the refused calls above left no digest running, or it would get
    // CKR_OPERATION_ACTIVE.
    QCOMPARE(start(CKM_SHA512), CKR_OK);
    QCOMPARE(start(CKM_SHA512), CKR_OPERATION_ACTIVE);
    QByteArray data("abc");
    CK_ULONG size = 0;
    QCOMPARE((*_s)->C_Digest(_s->session + 1, bytes(data), 3, nullptr, &size), CKR_SESSION_HANDLE_INVALID);
    // The first digest still runs, as SHA-512.
    QCOMPARE((*_s)->C_Digest(_s->session, bytes(data), 3, nullptr, &size), CKR_OK);
    QCOMPARE(size, CK_ULONG(64));
}

// Closing frees the running digest (the sanitizer build sees a leak otherwise); the next session,
// which takes the same handle, starts with nothing of it.
void Lumtree11DigestTest::closingTheSessionEndsTheDigest()
{
    QByteArray data("abc");
    QCOMPARE(start(CKM_SHA512), CKR_OK);
    QCOMPARE((*_s)->C_DigestUpdate(_s->session, bytes(data), 3), CKR_OK);
    QCOMPARE((*_s)->C_CloseSession(_s->session), CKR_OK);
    CK_ULONG size = 64;
    QByteArray digest(64, '\0');
    QCOMPARE((*_s)->C_DigestFinal(_s->session, bytes(digest), &size), CKR_SESSION_HANDLE_INVALID);

    CK_SESSION_HANDLE next = 0;
    QCOMPARE((*_s)->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &next), CKR_OK);
    // start() works on _s->session, so this equality is also what lets it begin a digest on the
    // new session below.
    QCOMPARE(next, _s->session);
    QCOMPARE((*_s)->C_DigestFinal(next, bytes(digest), &size), CKR_OPERATION_NOT_INITIALIZED);
    QCOMPARE(start(CKM_SHA256), CKR_OK);
    size = 32;
    QCOMPARE((*_s)->C_Digest(next, bytes(data), 3, bytes(digest), &size), CKR_OK);
    QCOMPARE(digest.left(32), QCryptographicHash::hash("abc", QCryptographicHash::Sha256));
}

QTEST_GUILESS_MAIN(Lumtree11DigestTest)
#include "tst_lumtree11digest.moc"
