#pragma once

#include "core/cryptoki.h"

#include <map>
#include <memory>
#include <vector>

namespace lumtree11 {

class Certificate;
class PrivateKey;

// An attribute value; empty is a value of length 0.
using Buffer = std::vector<CK_BYTE>;

struct Attribute
{
    CK_ATTRIBUTE_TYPE type;
    Buffer value;
    // Held by the object, but its value is never handed out.
    bool sensitive;
};

using AttributeMap = std::map<CK_ATTRIBUTE_TYPE, Attribute>;

// Helpers for building attribute values in the platform's widths.
Buffer ulongValue(CK_ULONG value);
Buffer boolValue(bool value);
void insertAttribute(AttributeMap& attributes, CK_ATTRIBUTE_TYPE type, Buffer value, bool sensitive = false);

// A certificate or private key of the store, with attributes fixed at C_Initialize.
class Pkcs11Object
{
public:
    Pkcs11Object(CK_OBJECT_HANDLE handle, std::unique_ptr<Certificate> certificate);
    Pkcs11Object(CK_OBJECT_HANDLE handle, std::unique_ptr<PrivateKey> key);
    ~Pkcs11Object();
    Pkcs11Object(const Pkcs11Object&) = delete;
    Pkcs11Object& operator=(const Pkcs11Object&) = delete;

    // Builds the attributes from the certificate or key; false (logged) when that fails.
    bool init();
    CK_OBJECT_HANDLE handle() const { return _handle; }
    const AttributeMap& attributes() const { return _attributes; }
    const Attribute* attribute(CK_ATTRIBUTE_TYPE type) const;
    Certificate* certificate() const { return _certificate.get(); }
    PrivateKey* privateKey() const { return _key.get(); }
    CK_RV getAttributeValue(CK_ATTRIBUTE_PTR attributeTemplate, CK_ULONG count) const;
    // True when every template entry equals one of this object's values byte for byte.
    bool matches(const CK_ATTRIBUTE* attributeTemplate, CK_ULONG count) const;

private:
    CK_OBJECT_HANDLE _handle;
    AttributeMap _attributes;
    std::unique_ptr<Certificate> _certificate;
    std::unique_ptr<PrivateKey> _key;
};

}
