/*
 * Checks the built-in update public key and the signature check of dgst(). initTestCase() fills
 * _data first; verify_data() signs it and derives damaged variants, and verify() runs once per
 * row. Those rows need the private key, so they are skipped when the fixture has none, while
 * builtInKey() runs either way. Both tests also require OpenSSL's error queue to be empty
 * afterwards.
 */
#include "core/cowner.h"
#include "tests/updater/updatefixture.h"
#include "updater/dgst.h"
#include "updater/updatepublickey.h"

#include <QtTest>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>

class DgstTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void builtInKey();
    void verify_data();
    void verify();

private:
    QByteArray _data;
};

void DgstTest::builtInKey()
{
    // The update server signs with a 2048-bit RSA key; its public half is stored as the bare PEM block.
    const QByteArray pem = updatePublicKeyPem();
    // The key takes 294 bytes of DER, hence 392 base64 characters on 7 lines of up to 64. With
    // header and footer that makes 26 + 1 + 392 + 7 + 24 = 450 bytes and 1 + 7 = 8 newlines, none
    // of them after the footer.
    QCOMPARE(pem.size(), 450);
    QCOMPARE(pem.count('\n'), 8);
    QVERIFY(pem.startsWith("-----BEGIN PUBLIC KEY-----\n"));
    QVERIFY(pem.endsWith("\n-----END PUBLIC KEY-----"));
    const EvpPkeyPtr key(dgst().getCdnPublicKey());
    QVERIFY(key);
    const int type = EVP_PKEY_get_base_id(key.get());
    const int bits = EVP_PKEY_get_bits(key.get());
    BIGNUM* value = nullptr;
    // Given a null pointer to fill, OpenSSL allocates the number and the caller has to free it,
    // which exponent does.
    const bool hasExponent = EVP_PKEY_get_bn_param(key.get(), "e", &value) == 1;
    const BignumPtr exponent(value);
    const BN_ULONG e = hasExponent ? BN_get_word(exponent.get()) : 0;
    QCOMPARE(type, EVP_PKEY_RSA);
    QCOMPARE(bits, 2048);
    QCOMPARE(e, static_cast<BN_ULONG>(65537));
    QCOMPARE(ERR_peek_error(), 0UL);
}

void DgstTest::initTestCase()
{
    // A repeatable pattern that starts 0, 138, 25 and recurs after 251 bytes.
    for (int i = 0; i < 5000; ++i)
        _data.append(static_cast<char>((i * 7919) % 251));
}

void DgstTest::verify_data()
{
    if (updatefixture::signingKey().isEmpty())
        QSKIP("A release key is built in; its private half is not here to sign with");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("signature");
    QTest::addColumn<bool>("valid");

    const QByteArray signature = updatefixture::sign(_data);
    QCOMPARE(signature.size(), 256);
    QByteArray changedData = _data;
    // Writing through [] detaches the shared copy, so _data itself stays intact for the other
    // rows.
    changedData[100] = static_cast<char>(changedData[100] ^ 0x01);
    QByteArray flippedBit = signature;
    flippedBit[17] = static_cast<char>(flippedBit[17] ^ 0x10);

    QTest::newRow("exact bytes") << _data << signature << true;
    QTest::newRow("one data byte changed") << changedData << signature << false;
    QTest::newRow("one signature bit flipped") << _data << flippedBit << false;
    QTest::newRow("signature one byte short") << _data << signature.left(255) << false;
    QTest::newRow("empty signature") << _data << QByteArray() << false;
    // This row and the PSS one sign the right bytes with the right key, but verify() must also
    // refuse a different digest or padding.
    QTest::newRow("SHA-1 signature") << _data << updatefixture::sign(_data, {QStringLiteral("-sha1")}) << false;
    QTest::newRow("PSS signature") << _data
                                   << updatefixture::sign(_data, {QStringLiteral("-sha256"), QStringLiteral("-sigopt"),
                                                                  QStringLiteral("rsa_padding_mode:pss")})
                                   << false;
    QTest::newRow("another file's signature") << _data << updatefixture::sign("other file") << false;
}

void DgstTest::verify()
{
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, signature);
    QFETCH(bool, valid);

    // An expected message that never comes fails the test, so verify() has to log its start even
    // for an empty signature.
    QTest::ignoreMessage(QtInfoMsg, "Signature verification started");
    QCOMPARE(dgst().verify(data, signature), valid);
    // Whatever OpenSSL queued while failing must not leak into the thread's next OpenSSL call.
    QCOMPARE(ERR_peek_error(), 0UL);
}

QTEST_GUILESS_MAIN(DgstTest)
#include "tst_dgst.moc"
