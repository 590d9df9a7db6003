/*
 * Declares a plain value record for a request's PKCS#11 module, which can be copied freely because
 * its members are all values.
 */
#pragma once

#include "core/penvoraglobal.h"
#include "pkcs11/XmlParser/OperationData/location.h"

#include <QList>
#include <QString>

// Where a request's PKCS#11 module may be found and how its token is logged in to.
class PENVORA_EXPORT Pkcs11LibraryData
{
public:
    Pkcs11LibraryData();
    Pkcs11LibraryData(QList<Location> locations, QString pin1Name, QString pin2Name, bool showPinForm,
                      bool allowManualSelection, QString vendorExtensions);
    // Copies from a pointer and throws on null; explicit keeps a bare pointer from turning into a
    // record unnoticed.
    explicit Pkcs11LibraryData(Pkcs11LibraryData* other);
    Pkcs11LibraryData(const Pkcs11LibraryData& other) = default;
    Pkcs11LibraryData& operator=(const Pkcs11LibraryData& other) = default;
    ~Pkcs11LibraryData();

    QList<Location> getLocations() const;
    QString getPin1Name() const;
    QString getPin2Name() const;
    bool getShowPinForm() const;
    bool getAllowManualSelection() const;
    QString getVendorExtensions() const;

private:
    // Has at least one entry after the checking constructor, but is empty after the default one.
    QList<Location> locations;
    QString pin1Name;
    QString pin2Name;
    bool showPinForm = false;
    bool allowManualSelection = false;
    QString vendorExtensions;
};
