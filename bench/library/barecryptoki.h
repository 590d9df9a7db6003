/*
 * Drives a PKCS #11 module without any wrapper: one helper loads the library and fetches its
 * function table, the other signs through that table. Neither calls C_Initialize, so the module
 * must be initialised and the session opened by then.
 */
#pragma once

#include "bench/library/benchrun.h"
#include "core/cryptoki.h"

#include <QByteArray>
#include <QLibrary>

namespace benchrun {

// The module's function list, straight from the file.
inline CK_FUNCTION_LIST_PTR functionList(QLibrary& module)
{
    if (!module.load())
        fail(module.errorString());
    const auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(module.resolve("C_GetFunctionList"));
    CK_FUNCTION_LIST_PTR list = nullptr;
    if (!getFunctionList || getFunctionList(&list) != CKR_OK)
        fail(QStringLiteral("no function list in ") + module.fileName());
    return list;
}

// The bare way: the length query and the signature into a buffer of that length.
inline QByteArray bareSign(CK_FUNCTION_LIST_PTR f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                           CK_MECHANISM* mechanism, const QByteArray& input)
{
    CK_BYTE buffer[1024];
    auto* data = reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(input.constData()));
    const auto dataLength = static_cast<CK_ULONG>(input.size());
    CK_ULONG length = 0;
    CK_RV rv = f->C_SignInit(session, mechanism, key);
    if (rv == CKR_OK)
        rv = f->C_Sign(session, data, dataLength, nullptr, &length);
    // The query has put the needed size in length; more than 1024 bytes is refused before anything
    // is written. An RSA 2048 signature takes 256.
    if (rv == CKR_OK && length > sizeof(buffer))
        rv = CKR_BUFFER_TOO_SMALL;
    // The length query leaves the operation active, so no second C_SignInit is needed.
    if (rv == CKR_OK)
        rv = f->C_Sign(session, data, dataLength, buffer, &length);
    if (rv != CKR_OK)
        fail(QStringLiteral("bare signature failed: 0x%1").arg(rv, 0, 16));
    return QByteArray(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(length));
}

}
