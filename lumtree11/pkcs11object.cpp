#include "lumtree11/pkcs11object.h"

#include "lumtree11/certificate.h"
#include "lumtree11/logger.h"
#include "lumtree11/privatekey.h"

#include <cstring>

namespace lumtree11 {

Buffer ulongValue(CK_ULONG value)
{
    Buffer buffer(sizeof value);
    std::memcpy(buffer.data(), &value, sizeof value);
    return buffer;
}

Buffer boolValue(bool value)
{
    return Buffer{static_cast<CK_BYTE>(value ? CK_TRUE : CK_FALSE)};
}

void insertAttribute(AttributeMap& attributes, CK_ATTRIBUTE_TYPE type, Buffer value, bool sensitive)
{
    attributes[type] = Attribute{type, std::move(value), sensitive};
}

Pkcs11Object::Pkcs11Object(CK_OBJECT_HANDLE handle, std::unique_ptr<Certificate> certificate)
    : _handle(handle), _certificate(std::move(certificate))
{
}

Pkcs11Object::Pkcs11Object(CK_OBJECT_HANDLE handle, std::unique_ptr<PrivateKey> key)
    : _handle(handle), _key(std::move(key))
{
}

Pkcs11Object::~Pkcs11Object() = default;

bool Pkcs11Object::init()
{
    const bool built =
        _certificate ? _certificate->getPkcs11Attributes(_attributes) : _key && _key->getPkcs11Attributes(_attributes);
    if (!built)
        LUMTREE11_LOG_ERROR("Pkcs11Object::init", "Unable to get PKCS#11 attributes");
    return built;
}

const Attribute* Pkcs11Object::attribute(CK_ATTRIBUTE_TYPE type) const
{
    const auto found = _attributes.find(type);
    return found == _attributes.end() ? nullptr : &found->second;
}

CK_RV Pkcs11Object::getAttributeValue(CK_ATTRIBUTE_PTR attributeTemplate, CK_ULONG count) const
{
    if (!attributeTemplate)
        return CKR_ARGUMENTS_BAD;
    CK_RV rv = CKR_OK;
    for (CK_ULONG index = 0; index < count; ++index) {
        CK_ATTRIBUTE& entry = attributeTemplate[index];
        const Attribute* held = attribute(entry.type);
        if (!held) {
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_TYPE_INVALID;
        } else if (held->sensitive) {
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_ATTRIBUTE_SENSITIVE;
        } else if (!entry.pValue) {
            entry.ulValueLen = static_cast<CK_ULONG>(held->value.size());
        } else if (entry.ulValueLen < held->value.size()) {
            entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
            rv = CKR_BUFFER_TOO_SMALL;
        } else {
            if (!held->value.empty())
                std::memcpy(entry.pValue, held->value.data(), held->value.size());
            entry.ulValueLen = static_cast<CK_ULONG>(held->value.size());
        }
    }
    return rv;
}

bool Pkcs11Object::matches(const CK_ATTRIBUTE* attributeTemplate, CK_ULONG count) const
{
    for (CK_ULONG index = 0; index < count; ++index) {
        const CK_ATTRIBUTE& entry = attributeTemplate[index];
        const Attribute* held = attribute(entry.type);
        if (!held || held->value.size() != entry.ulValueLen)
            return false;
        if (!held->value.empty()
            && (!entry.pValue || std::memcmp(held->value.data(), entry.pValue, held->value.size()) != 0))
            return false;
    }
    return true;
}

}
