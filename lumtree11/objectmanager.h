#pragma once

#include "lumtree11/pkcs11object.h"
#include "lumtree11/platform/certstore.h"

#include <memory>
#include <vector>

namespace lumtree11 {

// The store's objects, built once at C_Initialize: each certificate, followed by its private key
// when it has one. Handle n is the n-th object.
class ObjectManager
{
public:
    ObjectManager();
    ~ObjectManager();
    ObjectManager(const ObjectManager&) = delete;
    ObjectManager& operator=(const ObjectManager&) = delete;

    // Opens the store and builds every object; false (logged) when any step fails.
    bool init();
    // nullptr for handles that name no object.
    Pkcs11Object* getObject(CK_OBJECT_HANDLE handle) const;
    const std::vector<std::unique_ptr<Pkcs11Object>>& objects() const { return _objects; }

private:
    bool openStore();
    bool readStoreCertificates();
    void closeStore();

    platform::Store* _store = nullptr;
    CK_OBJECT_HANDLE _lastHandle = 0;
    std::vector<std::unique_ptr<Pkcs11Object>> _objects;
};

}
