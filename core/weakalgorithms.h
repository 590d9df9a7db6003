#pragma once

#include <QString>

#include <openssl/evp.h>
#include <openssl/x509.h>

// Server messages, their chains, OCSP responses and CRLs need at least 112 bits of security: RSA and
// RSA-PSS keys with a modulus of 2048 bits and SHA-224 pass; MD5, SHA-1 and a smaller modulus do not.
namespace weakalgorithms {

// The name of the digest that makes a signature algorithm weak ("SHA1"); empty when it is strong enough.
QString weakSignatureAlgorithm(const X509_ALGOR* algorithm);
// The name of a message digest algorithm that is too weak; empty when it is strong enough.
QString weakDigestAlgorithm(const X509_ALGOR* algorithm);
// The type and size of a key that is too weak ("RSA 2047 bits"); empty when it is strong enough.
QString weakKey(const EVP_PKEY* key);
// Every chain verified with this store refuses weak keys and weak certificate signatures, and a chain
// refused for one logs a warning that names it.
void refuseWeakChains(X509_STORE* store);

}
