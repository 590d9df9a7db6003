#include "lumtree11/objectmanager.h"

#include "lumtree11/certificate.h"
#include "lumtree11/logger.h"
#include "lumtree11/privatekey.h"

namespace lumtree11 {

ObjectManager::ObjectManager()
{
    LUMTREE11_LOG_INFO("ObjectManager::ObjectManager", "Creating ObjectManager");
}

ObjectManager::~ObjectManager()
{
    LUMTREE11_LOG_INFO("ObjectManager::~ObjectManager", "Destroying ObjectManager");
    _objects.clear();
    closeStore();
}

bool ObjectManager::init()
{
    LUMTREE11_LOG_INFO("ObjectManager::init", "Initializing ObjectManager");
    return openStore() && readStoreCertificates();
}

Pkcs11Object* ObjectManager::getObject(CK_OBJECT_HANDLE handle) const
{
    if (handle == 0 || handle > _objects.size())
        return nullptr;
    return _objects[handle - 1].get();
}

bool ObjectManager::openStore()
{
    LUMTREE11_LOG_INFO("ObjectManager::openStore", "Opening \"CurrentUser\\My\" certificate store");
    if (_store) {
        LUMTREE11_LOG_ERROR("ObjectManager::openStore", "Certificate store is already open");
        return false;
    }
    const platform::Status status = platform::openUserStore(&_store);
    if (status != platform::statusOk) {
        _store = nullptr;
        LUMTREE11_LOG_ERROR("ObjectManager::openStore", "CertOpenStore failed with error 0x%08X", status);
        return false;
    }
    return true;
}

bool ObjectManager::readStoreCertificates()
{
    LUMTREE11_LOG_INFO("ObjectManager::readStoreCertificates", "Reading \"CurrentUser\\My\" certificate store");
    platform::CertificateContext* current = nullptr;
    for (;;) {
        LUMTREE11_LOG_INFO("ObjectManager::readStoreCertificates", "**********");
        current = platform::nextCertificate(_store, current);
        if (!current)
            return true;
        LUMTREE11_LOG_INFO("ObjectManager::readStoreCertificates", "Processing certificate with public key (OID %s)",
                           platform::certificateFields(current).publicKeyAlgorithm);
        platform::CertificateContext* own = platform::duplicateCertificate(current);
        if (!own) {
            platform::freeCertificate(current);
            return true;
        }
        auto certificateObject = std::make_unique<Pkcs11Object>(_lastHandle + 1, std::make_unique<Certificate>(own));
        if (!certificateObject->init()) {
            LUMTREE11_LOG_ERROR("ObjectManager::readStoreCertificates",
                                "Unable to convert certificate to PKCS#11 object");
            platform::freeCertificate(current);
            return false;
        }
        ++_lastHandle;
        LUMTREE11_LOG_INFO("ObjectManager::readStoreCertificates",
                           "Successfully converted certificate to PKCS#11 object with handle 0x%08lX",
                           certificateObject->handle());
        Certificate* certificate = certificateObject->certificate();
        const Pkcs11Object& certificateRef = *certificateObject;
        _objects.push_back(std::move(certificateObject));
        LUMTREE11_LOG_INFO("ObjectManager::readStoreCertificates", "Certificate thumbprint is %s",
                           certificate->getSha1DigestHex());
        if (!certificate->hasPrivateKey()) {
            LUMTREE11_LOG_INFO("ObjectManager::readStoreCertificates",
                               "Certificate is not associated with private key");
            continue;
        }
        LUMTREE11_LOG_INFO("ObjectManager::readStoreCertificates", "Certificate is associated with private key");
        auto keyObject = std::make_unique<Pkcs11Object>(
            _lastHandle + 1, std::make_unique<PrivateKey>(certificate->getPrivateKey(), certificateRef));
        if (!keyObject->init()) {
            LUMTREE11_LOG_ERROR("ObjectManager::readStoreCertificates",
                                "Unable to convert private key to PKCS#11 object");
            platform::freeCertificate(current);
            return false;
        }
        ++_lastHandle;
        LUMTREE11_LOG_INFO("ObjectManager::readStoreCertificates",
                           "Successfully converted private key to PKCS#11 object with handle 0x%08lX",
                           keyObject->handle());
        _objects.push_back(std::move(keyObject));
    }
}

void ObjectManager::closeStore()
{
    LUMTREE11_LOG_INFO("ObjectManager::closeStore", "Closing \"CurrentUser\\My\" certificate store");
    if (!_store) {
        LUMTREE11_LOG_ERROR("ObjectManager::closeStore", "Certificate store is not open");
        return;
    }
    const platform::Status status = platform::closeStore(_store);
    if (status != platform::statusOk) {
        LUMTREE11_LOG_ERROR("ObjectManager::closeStore", "CertCloseStore failed with error 0x%08X", status);
        return;
    }
    _store = nullptr;
}

}
