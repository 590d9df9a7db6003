#pragma once

#include "pkcs11/XmlParser/OperationData/pkcs11librarydata.h"
#include "pkcs11/XmlParser/checkorthrow.h"

#include <QString>

// One accepted operation request: its module data, its operation body of type T, its nonce and the
// namespace of its version, in which it is answered. It owns the module data and the body from a
// successful construction on; a constructor that throws leaves them with the caller.
template <typename T>
class PenvoraPkcs11OperationData
{
public:
    PenvoraPkcs11OperationData(Pkcs11LibraryData* library, T* operation, QString nonce, QString xmlNamespace)
        : library(library), operation(operation), nonce(std::move(nonce)), xmlNamespace(std::move(xmlNamespace))
    {
        PENVORA_CHECK_OR_THROW(operation == nullptr, "Operation specific data is NULL");
        PENVORA_CHECK_OR_THROW(library == nullptr, "Library data is NULL!");
        PENVORA_CHECK_OR_THROW(this->nonce.isEmpty(), "Nonce is null or empty!");
        PENVORA_CHECK_OR_THROW(this->xmlNamespace.isEmpty(), "XML namespace is null or empty!");
    }

    PenvoraPkcs11OperationData(const PenvoraPkcs11OperationData&) = delete;
    PenvoraPkcs11OperationData& operator=(const PenvoraPkcs11OperationData&) = delete;

    ~PenvoraPkcs11OperationData()
    {
        delete operation;
        delete library;
    }

    Pkcs11LibraryData* const library;
    T* const operation;
    const QString nonce;
    const QString xmlNamespace;
};
