/*
 * Keeps one settings record for the process, created on the first call of instance() and
 * overwritten as a whole by commit(). Since the object itself stays in place, pointers to it
 * remain valid and see new values.
 */
#include "pkcs11/penvorapkcs11properties.h"

namespace {
PenvoraPkcs11Properties* processInstance = nullptr;
}

PenvoraPkcs11Properties::PenvoraPkcs11Properties() : language(QStringLiteral("en")), minimalWindowDisplayTime(0) { }

PenvoraPkcs11Properties* PenvoraPkcs11Properties::instance()
{
    // Lives until the process ends.
    if (!processInstance)
        processInstance = new PenvoraPkcs11Properties();
    return processInstance;
}

void PenvoraPkcs11Properties::commit(const PenvoraPkcs11Properties& properties)
{
    *instance() = properties;
}

QString PenvoraPkcs11Properties::getLanguage() const
{
    return language;
}

void PenvoraPkcs11Properties::setLanguage(const QString& language)
{
    this->language = language;
}

// In milliseconds; at 0 openWindow starts no timer.
int PenvoraPkcs11Properties::getMinimalWindowDisplayTime() const
{
    return minimalWindowDisplayTime;
}

// Stores the value unchecked; PenvoraPkcs11::setProperty admits only 0 to 600000.
void PenvoraPkcs11Properties::setMinimalWindowDisplayTime(int milliseconds)
{
    minimalWindowDisplayTime = milliseconds;
}

ResponseSigningCertificate& PenvoraPkcs11Properties::getResponseSigningCertificate()
{
    return responseSigningCertificate;
}

void PenvoraPkcs11Properties::setResponseSigningCertificate(const ResponseSigningCertificate& certificate)
{
    responseSigningCertificate = certificate;
}
