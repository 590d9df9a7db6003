#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>

namespace testsupport {

// The scripted fake PKCS#11 module (tests/support/fakepkcs11). A FakePkcs11 writes its script and
// points the module at it and at a fresh journal; the module reads the script at each
// C_GetFunctionList, so one object can serve several loads. Script lines (numbers in C notation):
//   slot ID                        a slot with a token present ("Fake slot ID", "Fake token ID")
//   slotfield ID FIELD HEX         description|manufacturer|label|tokenmanufacturer|model|serial: the
//                                  bytes, blank-padded to the field's width
//   slotflags ID FLAGS, tokenflags ID FLAGS
//   rv FUNCTION RV...              the n-th call of FUNCTION returns the n-th RV ("-": as usual);
//                                  a scripted RV skips the function's work
//   length FUNCTION LEN...         the n-th call reports LEN ("-": the real one, "unavailable": all ones)
//                                  as slot count, value, digest, signature or found-object length
//   object HANDLE TYPE=HEX...      an object; searches match attributes by equal bytes
//   objects FIRST COUNT            COUNT data objects with handles from FIRST
//   output HEX                     what C_Digest and C_Sign produce
//   platform NAME                  the vendor's token platform attribute on handle 0 ("null": no name)
//   sessionstate STATE             what C_GetSessionInfo reports
//   delay FUNCTION MS, print FUNCTION TEXT   (TEXT goes to standard output at each call)
// Journal lines: the function name and what it was given, e.g. "C_Initialize flags=2",
// "C_FindObjects max=8 count=1", "C_Login user=1 pin=31323334 len=4", "C_Finalize sessions=0".
class FakePkcs11
{
public:
    explicit FakePkcs11(const QStringList& script = {});
    ~FakePkcs11();

    void setScript(const QStringList& script);
    static QString modulePath();
    // An attribute value of type CK_ULONG as script lines give it: its bytes in hexadecimal.
    static QByteArray ulongHex(unsigned long value);
    static QString noFunctionListPath();
    QStringList journal() const;
    // The journal lines of one function.
    QStringList calls(const QString& function) const;

private:
    QTemporaryDir _dir;
};

}
