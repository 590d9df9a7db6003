#pragma once

#include "lumtree11/platform/certstore.h"

#include <openssl/err.h>

#include <string>
#include <vector>

// The folder store that stands in for "CurrentUser\My":
//   $XDG_DATA_HOME/Tarnwick/Penvora/CurrentUser/My/   (~/.local/share/... without XDG_DATA_HOME)
//     NAME.cer (.crt, .der, .pem)   a certificate, DER or PEM; store order is file-name order
//     NAME.keyprov                  its key-provider record, when it has a private key:
//                                   lines "container=", "provider=", "type=", "keyspec=", "flags="
//     Keys/CONTAINER.key            the key of a container, PEM or DER, readable by its owner only
namespace platform {

constexpr const char* keyProviderRecordExtension = ".keyprov";

// The store folder with a trailing "/".
std::string storeFolder();
// At most a megabyte; false when the file cannot be read.
bool readSmallFile(const std::string& path, std::vector<unsigned char>& content);
bool parseKeyProviderRecord(const std::string& text, KeyProviderInfo& info);
// A problem with one of the store's files, for the module log; function names the call that met it.
void reportStoreProblem(const char* function, const char* problem, const char* path);

std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const std::string& text);

// Keeps OpenSSL's error queue as it was: the module shares the library with its host process.
class OpenSslErrorScope
{
public:
    OpenSslErrorScope() { ERR_set_mark(); }
    ~OpenSslErrorScope() { ERR_pop_to_mark(); }
    OpenSslErrorScope(const OpenSslErrorScope&) = delete;
    OpenSslErrorScope& operator=(const OpenSslErrorScope&) = delete;
};

}
