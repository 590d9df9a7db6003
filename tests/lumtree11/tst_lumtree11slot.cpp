/*
 * Checks what the PKCS#11 module reports about its single slot, the token in it and the mechanisms
 * it offers. Each test function, and each data row of it, gets a freshly loaded and initialized
 * module from init, which cleanup destroys again. The list tests follow the two-step convention of
 * PKCS#11, a count query and then a call with a buffer. Output buffers are filled with marker
 * values beforehand, so a write where none is allowed becomes visible.
 */
#include "lumtree11harness.h"

#include <QtTest>

#include <memory>

using namespace lumtree11test;

class Lumtree11SlotTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void slotList_data();
    void slotList();
    void slotInfo();
    void tokenInfo();
    void unknownSlot_data();
    void unknownSlot();
    void mechanismList_data();
    void mechanismList();
    void mechanismInfo_data();
    void mechanismInfo();

private:
    // Owned by the test object but replaced for every row. (*_module)-> reaches the PKCS#11
    // functions, while _module-> reaches the LoadedModule itself.
    std::unique_ptr<LoadedModule> _module;
};

// Qt Test calls this before each data row and skips the test function if a check in here fails, so
// the tests can use _module without testing it.
void Lumtree11SlotTest::init()
{
    _module = std::make_unique<LoadedModule>();
    QVERIFY(_module->functions());
    QCOMPARE((*_module)->C_Initialize(nullptr), CKR_OK);
}

// Destroying the module here, and not at the next init, keeps two instances from existing at the
// same time.
void Lumtree11SlotTest::cleanup()
{
    _module.reset();
}

void Lumtree11SlotTest::slotList_data()
{
    QTest::addColumn<bool>("tokenPresent");
    QTest::addColumn<bool>("withList");
    // The number of entries the caller claims to have room for, passed in through the count
    // argument.
    QTest::addColumn<CK_ULONG>("room");
    QTest::addColumn<CK_RV>("expected");

    QTest::newRow("count only") << true << false << CK_ULONG(0) << CK_RV(CKR_OK);
    QTest::newRow("no room") << true << true << CK_ULONG(0) << CK_RV(CKR_BUFFER_TOO_SMALL);
    QTest::newRow("room for one") << true << true << CK_ULONG(1) << CK_RV(CKR_OK);
    QTest::newRow("more room") << true << true << CK_ULONG(4) << CK_RV(CKR_OK);
    QTest::newRow("all slots, count only") << false << false << CK_ULONG(0) << CK_RV(CKR_OK);
    QTest::newRow("all slots") << false << true << CK_ULONG(1) << CK_RV(CKR_OK);
}

void Lumtree11SlotTest::slotList()
{
    QFETCH(bool, tokenPresent);
    QFETCH(bool, withList);
    QFETCH(CK_ULONG, room);
    QFETCH(CK_RV, expected);

    // 99 is not a slot of this module, so an entry that still holds it was not written. Four
    // entries match the largest room among the rows.
    CK_SLOT_ID slotIds[4] = {99, 99, 99, 99};
    CK_ULONG count = room;
    QCOMPARE((*_module)->C_GetSlotList(tokenPresent ? CK_TRUE : CK_FALSE, withList ? slotIds : nullptr, &count),
             expected);
    // The count is 1 in every row, also when the buffer is too small: a caller learns from the
    // failed call how much room it needs.
    QCOMPARE(count, CK_ULONG(1));
    // With no room for the list the call fails and the entry stays 99; with room for one or four
    // it becomes 1, and the second entry stays untouched either way.
    QCOMPARE(slotIds[0], CK_SLOT_ID(withList && expected == CKR_OK ? 1 : 99));
    QCOMPARE(slotIds[1], CK_SLOT_ID(99));
    QCOMPARE((*_module)->C_GetSlotList(CK_TRUE, slotIds, nullptr), CKR_ARGUMENTS_BAD);
}

void Lumtree11SlotTest::slotInfo()
{
    CK_SLOT_INFO info;
    memset(&info, 0, sizeof info);
    QCOMPARE((*_module)->C_GetSlotInfo(1, &info), CKR_OK);
    // PKCS#11 text fields have a fixed width and are filled with blanks, with no terminating zero,
    // so the whole 64 bytes are compared.
    QCOMPARE(field(info.slotDescription), padded("CertStore slot", 64));
    QCOMPARE(field(info.manufacturerID), padded("Tarnwick", 32));
    QCOMPARE(info.flags, CK_FLAGS(CKF_TOKEN_PRESENT));
    QCOMPARE(info.hardwareVersion.major, 1);
    QCOMPARE(info.hardwareVersion.minor, 8);
    QCOMPARE(info.firmwareVersion.major, 1);
    QCOMPARE(info.firmwareVersion.minor, 8);
    QCOMPARE((*_module)->C_GetSlotInfo(1, nullptr), CKR_ARGUMENTS_BAD);
}

void Lumtree11SlotTest::tokenInfo()
{
    CK_TOKEN_INFO info;
    memset(&info, 0, sizeof info);
    QCOMPARE((*_module)->C_GetTokenInfo(1, &info), CKR_OK);
    QCOMPARE(field(info.label), padded("CurrentUser\\My", 32));
    QCOMPARE(field(info.manufacturerID), padded("Tarnwick", 32));
    QCOMPARE(field(info.model), padded("CertStore token", 16));
    QCOMPARE(field(info.serialNumber), QByteArray("0000000000000001"));
    // An exact comparison, so further flags would fail too. In particular CKF_LOGIN_REQUIRED is
    // absent: applications are not told to log in before they use the token.
    QCOMPARE(info.flags, CK_FLAGS(CKF_WRITE_PROTECTED | CKF_TOKEN_INITIALIZED));
    // None of the session and memory figures is known to the module, which must say so with the
    // special value rather than with 0, a valid figure.
    for (CK_ULONG value :
         {info.ulMaxSessionCount, info.ulSessionCount, info.ulMaxRwSessionCount, info.ulRwSessionCount,
          info.ulTotalPublicMemory, info.ulFreePublicMemory, info.ulTotalPrivateMemory, info.ulFreePrivateMemory})
        QCOMPARE(value, CK_ULONG(CK_UNAVAILABLE_INFORMATION));
    QCOMPARE(info.ulMaxPinLen, CK_ULONG(0));
    QCOMPARE(info.ulMinPinLen, CK_ULONG(0));
    QCOMPARE(info.hardwareVersion.major, 1);
    QCOMPARE(info.hardwareVersion.minor, 8);
    QCOMPARE(info.firmwareVersion.major, 1);
    QCOMPARE(info.firmwareVersion.minor, 8);
    // Blank, in line with the flags above, which do not announce a clock on the token.
    QCOMPARE(field(info.utcTime), padded("", 16));
    QCOMPARE((*_module)->C_GetTokenInfo(1, nullptr), CKR_ARGUMENTS_BAD);
}

// 0 and 2 are the direct neighbours of the only valid slot, 1; the last row is the largest value
// the type can hold.
void Lumtree11SlotTest::unknownSlot_data()
{
    QTest::addColumn<CK_SLOT_ID>("slot");
    QTest::newRow("0") << CK_SLOT_ID(0);
    QTest::newRow("2") << CK_SLOT_ID(2);
    QTest::newRow("all ones") << CK_SLOT_ID(CK_UNAVAILABLE_INFORMATION);
}

void Lumtree11SlotTest::unknownSlot()
{
    QFETCH(CK_SLOT_ID, slot);
    CK_FUNCTION_LIST* f = _module->functions();
    CK_SLOT_INFO slotInfo;
    CK_TOKEN_INFO tokenInfo;
    CK_MECHANISM_INFO mechanismInfo;
    CK_ULONG count = 0;
    CK_SESSION_HANDLE session = 0;
    // The slot is checked before any argument.
    QCOMPARE(f->C_GetSlotInfo(slot, nullptr), CKR_SLOT_ID_INVALID);
    QCOMPARE(f->C_GetSlotInfo(slot, &slotInfo), CKR_SLOT_ID_INVALID);
    QCOMPARE(f->C_GetTokenInfo(slot, &tokenInfo), CKR_SLOT_ID_INVALID);
    QCOMPARE(f->C_GetMechanismList(slot, nullptr, nullptr), CKR_SLOT_ID_INVALID);
    QCOMPARE(f->C_GetMechanismList(slot, nullptr, &count), CKR_SLOT_ID_INVALID);
    QCOMPARE(f->C_GetMechanismInfo(slot, CKM_RSA_PKCS, &mechanismInfo), CKR_SLOT_ID_INVALID);
    QCOMPARE(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session), CKR_SLOT_ID_INVALID);
    // Closing sessions checks the slot as well, instead of reporting success because there is
    // nothing to close.
    QCOMPARE(f->C_CloseAllSessions(slot), CKR_SLOT_ID_INVALID);
}

void Lumtree11SlotTest::mechanismList_data()
{
    QTest::addColumn<bool>("withList");
    QTest::addColumn<CK_ULONG>("room");
    QTest::addColumn<CK_RV>("expected");
    QTest::newRow("count only") << false << CK_ULONG(0) << CK_RV(CKR_OK);
    // Five is one entry short of the six mechanisms, six is an exact fit and eight leaves room to
    // spare.
    QTest::newRow("room for 5") << true << CK_ULONG(5) << CK_RV(CKR_BUFFER_TOO_SMALL);
    QTest::newRow("room for 6") << true << CK_ULONG(6) << CK_RV(CKR_OK);
    QTest::newRow("room for 8") << true << CK_ULONG(8) << CK_RV(CKR_OK);
}

void Lumtree11SlotTest::mechanismList()
{
    QFETCH(bool, withList);
    QFETCH(CK_ULONG, room);
    QFETCH(CK_RV, expected);
    std::vector<CK_MECHANISM_TYPE> list(8, 0xEEEE);
    CK_ULONG count = room;
    QCOMPARE((*_module)->C_GetMechanismList(1, withList ? list.data() : nullptr, &count), expected);
    QCOMPARE(count, CK_ULONG(6));
    // The first six entries are the part the module may write; with too little room they must all
    // keep the marker, so a partly filled list fails.
    const std::vector<CK_MECHANISM_TYPE> written(list.begin(), list.begin() + 6);
    if (withList && expected == CKR_OK) {
        // The order counts as well as the content: digests first, then the two signature
        // mechanisms.
        QCOMPARE(written, std::vector<CK_MECHANISM_TYPE>(
                              {CKM_SHA_1, CKM_SHA256, CKM_SHA384, CKM_SHA512, CKM_RSA_PKCS, CKM_ECDSA}));
    } else {
        QCOMPARE(written, std::vector<CK_MECHANISM_TYPE>(6, 0xEEEE));
    }
    QCOMPARE(list[6], CK_MECHANISM_TYPE(0xEEEE));
    QCOMPARE((*_module)->C_GetMechanismList(1, list.data(), nullptr), CKR_ARGUMENTS_BAD);
}

void Lumtree11SlotTest::mechanismInfo_data()
{
    QTest::addColumn<CK_MECHANISM_TYPE>("type");
    QTest::addColumn<CK_RV>("expected");
    QTest::addColumn<CK_ULONG>("minKeySize");
    QTest::addColumn<CK_ULONG>("maxKeySize");
    QTest::addColumn<CK_FLAGS>("flags");
    // Key sizes are in bits. CKF_SIGN alone means that neither verification nor encryption is
    // offered, even for RSA.
    QTest::newRow("RSA PKCS") << CK_MECHANISM_TYPE(CKM_RSA_PKCS) << CK_RV(CKR_OK) << CK_ULONG(512) << CK_ULONG(16384)
                              << CK_FLAGS(CKF_SIGN);
    QTest::newRow("ECDSA") << CK_MECHANISM_TYPE(CKM_ECDSA) << CK_RV(CKR_OK) << CK_ULONG(112) << CK_ULONG(521)
                           << CK_FLAGS(CKF_SIGN);
    // Digests use no key, so both sizes are 0.
    for (CK_MECHANISM_TYPE digest : {CKM_SHA_1, CKM_SHA256, CKM_SHA384, CKM_SHA512})
        QTest::addRow("digest 0x%lx", digest)
            << digest << CK_RV(CKR_OK) << CK_ULONG(0) << CK_ULONG(0) << CK_FLAGS(CKF_DIGEST);
    // For refused mechanisms the expected 0xEE is the filling from mechanismInfo, which means that
    // the call must leave the structure alone. The two places have to be changed together.
    QTest::newRow("SHA-224") << CK_MECHANISM_TYPE(CKM_SHA224) << CK_RV(CKR_MECHANISM_INVALID) << CK_ULONG(0xEE)
                             << CK_ULONG(0xEE) << CK_FLAGS(0xEE);
    QTest::newRow("ECDSA with SHA-256") << CK_MECHANISM_TYPE(CKM_ECDSA_SHA256) << CK_RV(CKR_MECHANISM_INVALID)
                                        << CK_ULONG(0xEE) << CK_ULONG(0xEE) << CK_FLAGS(0xEE);
}

void Lumtree11SlotTest::mechanismInfo()
{
    QFETCH(CK_MECHANISM_TYPE, type);
    QFETCH(CK_RV, expected);
    QFETCH(CK_ULONG, minKeySize);
    QFETCH(CK_ULONG, maxKeySize);
    QFETCH(CK_FLAGS, flags);
    CK_MECHANISM_INFO info{0xEE, 0xEE, 0xEE};
    QCOMPARE((*_module)->C_GetMechanismInfo(1, type, &info), expected);
    QCOMPARE(info.ulMinKeySize, minKeySize);
    QCOMPARE(info.ulMaxKeySize, maxKeySize);
    QCOMPARE(info.flags, flags);
    // The missing buffer is reported before the mechanism is looked at.
    QCOMPARE((*_module)->C_GetMechanismInfo(1, type, nullptr), CKR_ARGUMENTS_BAD);
}

// Runs the tests in a core application, as nothing here needs a GUI.
QTEST_GUILESS_MAIN(Lumtree11SlotTest)
#include "tst_lumtree11slot.moc"
