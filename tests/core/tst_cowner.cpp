/*
 * Counts calls of a free function to check that a COwner frees its object once when the scope
 * ends, by an exception too, and leaves a released object alone. Scope guards go through the same
 * ways out. The COwner tests share the counter freed, so they set it to 0 first.
 */
#include "core/cowner.h"

#include <QtTest>

#include <openssl/bio.h>

class COwnerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void ownerFreesOnceOnEveryWayOut();
    void releasedObjectIsNotFreed();
    void guardRunsUnlessDismissed();
    void opensslOwnersFree();
};

namespace {
int freed = 0;
void countFree(int* object)
{
    ++freed;
    delete object;
}
using CountedPtr = COwner<int, countFree>;
}

void COwnerTest::ownerFreesOnceOnEveryWayOut()
{
    freed = 0;
    {
        CountedPtr owner(new int(1));
    }
    QCOMPARE(freed, 1);
    try {
        CountedPtr owner(new int(2));
        throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    QCOMPARE(freed, 2);
    {
        CountedPtr empty;
    }
    // An owner of nothing adds no call: the count stays at 2.
    QCOMPARE(freed, 2);
}

void COwnerTest::releasedObjectIsNotFreed()
{
    freed = 0;
    int* kept = nullptr;
    {
        CountedPtr owner(new int(3));
        kept = owner.release();
    }
    QCOMPARE(freed, 0);
    // After release() the test owns the object and must free it itself.
    countFree(kept);
}

void COwnerTest::guardRunsUnlessDismissed()
{
    int closed = 0;
    {
        auto guard = onScopeExit([&] { ++closed; });
    }
    QCOMPARE(closed, 1);
    try {
        auto guard = onScopeExit([&] { ++closed; });
        throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    QCOMPARE(closed, 2);
    {
        auto guard = onScopeExit([&] { ++closed; });
        guard.dismiss();
    }
    QCOMPARE(closed, 2);
}

void COwnerTest::opensslOwnersFree()
{
    // Leak detection of the sanitizer build sees a missing free here.
    BioPtr bio(BIO_new(BIO_s_mem()));
    QVERIFY(bio);
    QCOMPARE(BIO_write(bio.get(), "abc", 3), 3);
    X509StackPtr stack(sk_X509_new_null());
    QVERIFY(stack);
    X509Ptr certificate(X509_new());
    QVERIFY(certificate);
    QVERIFY(sk_X509_push(stack.get(), certificate.get()));
    // sk_X509_push stores the bare pointer without adding a reference, so the certificate now
    // belongs to the stack; two owners would free it twice. A failed push returns before this
    // line.
    certificate.release();
    OpensslBytesPtr bytes(static_cast<unsigned char*>(OPENSSL_malloc(16)));
    QVERIFY(bytes);
}

QTEST_GUILESS_MAIN(COwnerTest)
#include "tst_cowner.moc"
