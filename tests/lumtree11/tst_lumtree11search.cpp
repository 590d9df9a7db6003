/*
 * Checks object searches, which run as C_FindObjectsInit with a template, repeated C_FindObjects
 * calls, then C_FindObjectsFinal. Matches come out with the highest handle first, and the expected
 * lists depend on that order. A search belongs to its session and excludes other operations there
 * until it is finished. The drain helper collects a running search's results but leaves the search
 * active, so finishing it is up to the caller.
 */
#include "lumtree11harness.h"

#include <QtTest>

using namespace lumtree11test;

namespace {

// Every handle that the search hands out, in batches of batch.
QList<CK_OBJECT_HANDLE> drain(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_ULONG batch)
{
    QList<CK_OBJECT_HANDLE> found;
    std::vector<CK_OBJECT_HANDLE> handles(batch);
    for (;;) {
        // The odd start value exposes a call that returns CKR_OK without setting the count: 99
        // exceeds the batches of 3 and 10 used here and is then treated as a failure.
        CK_ULONG count = 99;
        // A failure returns a list holding only 0. As no object has handle 0, it cannot equal an
        // expected result or be taken for an empty one.
        if (f->C_FindObjects(session, handles.data(), batch, &count) != CKR_OK || count > batch)
            return {0};
        // Only a count of zero ends the loop, not a short batch. Seven objects in batches of 3
        // take four calls, giving 3, 3, 1 and 0.
        if (count == 0)
            return found;
        found.append(QList<CK_OBJECT_HANDLE>(handles.begin(), handles.begin() + count));
    }
}

}

class Lumtree11SearchTest : public QObject
{
    Q_OBJECT

private slots:
    void templates_data();
    void templates();
    void handedOutInBatches();
    void nullTemplate();
    void operationOrder();
    void findObjectsArguments();
};

void Lumtree11SearchTest::templates_data()
{
    QTest::addColumn<QByteArray>("values");
    QTest::addColumn<QList<CK_ATTRIBUTE_TYPE>>("types");
    QTest::addColumn<QList<CK_OBJECT_HANDLE>>("expected");
    // values holds the entries' values one after the other; an entry's length is its value's width.
    const QByteArray privateKey = ulongBytes(CKO_PRIVATE_KEY);
    const QByteArray certificate = ulongBytes(CKO_CERTIFICATE);
    QTest::newRow("private keys, highest first") << privateKey << QList<CK_ATTRIBUTE_TYPE>{CKA_CLASS}
                                                 << QList<CK_OBJECT_HANDLE>{RsaCapiKey, EcCngKey, RsaCngKey};
    QTest::newRow("certificates") << certificate << QList<CK_ATTRIBUTE_TYPE>{CKA_CLASS}
                                  << QList<CK_OBJECT_HANDLE>{RsaCapiCertificate, NoKeyCertificate, EcCngCertificate,
                                                             RsaCngCertificate};
    // The leading bytes equal the certificate class, but four more follow. A match needs equal
    // length as well as equal bytes, so nothing is found.
    QTest::newRow("class value of another width")
        << certificate + QByteArray(4, '\0') << QList<CK_ATTRIBUTE_TYPE>{CKA_CLASS} << QList<CK_OBJECT_HANDLE>{};
    QTest::newRow("sign: certificates lack it") << QByteArray(1, '\1') << QList<CK_ATTRIBUTE_TYPE>{CKA_SIGN}
                                                << QList<CK_OBJECT_HANDLE>{RsaCapiKey, EcCngKey, RsaCngKey};
    // All entries must match: the class alone leaves three keys, and the key type narrows them to
    // one.
    QTest::newRow("EC keys") << privateKey + ulongBytes(CKK_EC) << QList<CK_ATTRIBUTE_TYPE>{CKA_CLASS, CKA_KEY_TYPE}
                             << QList<CK_OBJECT_HANDLE>{EcCngKey};
    // Reading a prime is refused, but the search compares it as an empty value, so an empty entry
    // finds both RSA keys. The EC key has no such attribute and stays out.
    QTest::newRow("sensitive attribute compares its empty value")
        << QByteArray() << QList<CK_ATTRIBUTE_TYPE>{CKA_PRIME_1} << QList<CK_OBJECT_HANDLE>{RsaCapiKey, RsaCngKey};
    QTest::newRow("empty template") << QByteArray() << QList<CK_ATTRIBUTE_TYPE>{}
                                    << QList<CK_OBJECT_HANDLE>{7, 6, 5, 4, 3, 2, 1};
}

void Lumtree11SearchTest::templates()
{
    QFETCH(QByteArray, values);
    QFETCH(QList<CK_ATTRIBUTE_TYPE>, types);
    QFETCH(QList<CK_OBJECT_HANDLE>, expected);
    StoreSession s;
    QVERIFY(s.isValid());
    // The spare element keeps data() from being null for the empty template, as an empty vector
    // may return null. The null pointer has its own test in nullTemplate.
    std::vector<CK_ATTRIBUTE> attributes(types.size() + 1);
    // The bytes are divided evenly, so a row's entries must all have the same width. Two CK_ULONG
    // values of 8 bytes make 16, giving offsets 0 and 8.
    const int width = types.isEmpty() ? 0 : values.size() / int(types.size());
    for (int index = 0; index < types.size(); ++index)
        attributes[index] = {types[index], values.data() + index * width, CK_ULONG(width)};
    QCOMPARE(s->C_FindObjectsInit(s.session, attributes.data(), CK_ULONG(types.size())), CKR_OK);
    QCOMPARE(drain(s.operator->(), s.session, 10), expected);
    QCOMPARE(s->C_FindObjectsFinal(s.session), CKR_OK);
}

void Lumtree11SearchTest::handedOutInBatches()
{
    StoreSession s;
    QVERIFY(s.isValid());
    CK_ATTRIBUTE none{};
    QCOMPARE(s->C_FindObjectsInit(s.session, &none, 0), CKR_OK);
    QCOMPARE(drain(s.operator->(), s.session, 3), (QList<CK_OBJECT_HANDLE>{7, 6, 5, 4, 3, 2, 1}));
    // Still running until it is finished.
    CK_ULONG count = 99;
    // A null buffer is accepted when no handles are asked for, and the exhausted search still
    // answers instead of reporting that none is active.
    QCOMPARE(s->C_FindObjects(s.session, nullptr, 0, &count), CKR_OK);
    QCOMPARE(count, CK_ULONG(0));
    QCOMPARE(s->C_FindObjectsFinal(s.session), CKR_OK);
    QCOMPARE(s->C_FindObjectsFinal(s.session), CKR_OPERATION_NOT_INITIALIZED);
}

void Lumtree11SearchTest::nullTemplate()
{
    StoreSession s;
    QVERIFY(s.isValid());
    // The refused call must not leave a search behind, or the next C_FindObjectsInit would return
    // CKR_OPERATION_ACTIVE.
    QCOMPARE(s->C_FindObjectsInit(s.session, nullptr, 1), CKR_ARGUMENTS_BAD);
    // The call that common clients make to list every object.
    QCOMPARE(s->C_FindObjectsInit(s.session, nullptr, 0), CKR_OK);
    QCOMPARE(drain(s.operator->(), s.session, 10).size(), int(StoreObjectCount));
}

// A session has one active operation at a time, shared between searching and digesting. Calls with
// no operation running get CKR_OPERATION_NOT_INITIALIZED; calls that collide with a running one
// get CKR_OPERATION_ACTIVE.
void Lumtree11SearchTest::operationOrder()
{
    StoreSession s;
    QVERIFY(s.isValid());
    CK_OBJECT_HANDLE handle = 0;
    CK_ULONG count = 0;
    CK_ATTRIBUTE none{};
    QCOMPARE(s->C_FindObjects(s.session, &handle, 1, &count), CKR_OPERATION_NOT_INITIALIZED);
    QCOMPARE(s->C_FindObjectsFinal(s.session), CKR_OPERATION_NOT_INITIALIZED);
    QCOMPARE(s->C_FindObjectsInit(s.session, &none, 0), CKR_OK);
    QCOMPARE(s->C_FindObjectsInit(s.session, &none, 0), CKR_OPERATION_ACTIVE);
    CK_MECHANISM sha256 = {CKM_SHA256, nullptr, 0};
    QCOMPARE(s->C_DigestInit(s.session, &sha256), CKR_OPERATION_ACTIVE);
    QCOMPARE(s->C_FindObjectsFinal(s.session), CKR_OK);

    QCOMPARE(s->C_DigestInit(s.session, &sha256), CKR_OK);
    // While the digest runs, the search calls report the active operation rather than a missing
    // search.
    QCOMPARE(s->C_FindObjects(s.session, &handle, 1, &count), CKR_OPERATION_ACTIVE);
    QCOMPARE(s->C_FindObjectsFinal(s.session), CKR_OPERATION_ACTIVE);
    QCOMPARE(s->C_FindObjectsInit(s.session, &none, 0), CKR_OPERATION_ACTIVE);
    QCOMPARE(s->C_FindObjects(s.session + 1, &handle, 1, &count), CKR_SESSION_HANDLE_INVALID);

    // Another session searches on its own.
    CK_SESSION_HANDLE other = 0;
    QCOMPARE(s->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &other), CKR_OK);
    // The first session is still digesting at this point, so success shows that the active
    // operation is kept per session.
    QCOMPARE(s->C_FindObjectsInit(other, &none, 0), CKR_OK);
    QCOMPARE(s->C_FindObjects(other, &handle, 1, &count), CKR_OK);
    QCOMPARE(handle, CK_OBJECT_HANDLE(7));
    // Closing the session ends its search.
    QCOMPARE(s->C_CloseSession(other), CKR_OK);
    // The lowest free handle is reused, so the new session can get the number of the closed one.
    // It must still start without the old search.
    QCOMPARE(s->C_OpenSession(1, CKF_SERIAL_SESSION, nullptr, nullptr, &other), CKR_OK);
    QCOMPARE(s->C_FindObjects(other, &handle, 1, &count), CKR_OPERATION_NOT_INITIALIZED);
}

void Lumtree11SearchTest::findObjectsArguments()
{
    StoreSession s;
    QVERIFY(s.isValid());
    CK_ATTRIBUTE none{};
    QCOMPARE(s->C_FindObjectsInit(s.session, &none, 0), CKR_OK);
    CK_OBJECT_HANDLE handle = 0;
    CK_ULONG count = 0;
    // Each call leaves out one pointer. The count pointer is needed even when a handle buffer is
    // given, and a null buffer is refused once at least one handle is asked for.
    QCOMPARE(s->C_FindObjects(s.session, &handle, 1, nullptr), CKR_ARGUMENTS_BAD);
    QCOMPARE(s->C_FindObjects(s.session, nullptr, 1, &count), CKR_ARGUMENTS_BAD);
    // Nothing was handed out by the refused calls.
    QCOMPARE(drain(s.operator->(), s.session, 10).size(), int(StoreObjectCount));
}

QTEST_GUILESS_MAIN(Lumtree11SearchTest)
#include "tst_lumtree11search.moc"
