/*
 * Holds the candidate module files, PIN names and login options of a request. The long constructor
 * refuses an empty location list or an empty PIN name, and the getters return copies of what was
 * stored.
 */
#include "pkcs11/XmlParser/OperationData/pkcs11librarydata.h"

#include "pkcs11/XmlParser/checkorthrow.h"

// Skips those checks: the list and strings start empty and both flags false.
Pkcs11LibraryData::Pkcs11LibraryData() = default;

Pkcs11LibraryData::Pkcs11LibraryData(QList<Location> locations, QString pin1Name, QString pin2Name, bool showPinForm,
                                     bool allowManualSelection, QString vendorExtensions)
{
    PENVORA_CHECK_OR_THROW(locations.isEmpty(), "No PKCS#11 library location provided!");
    PENVORA_CHECK_OR_THROW(pin1Name.isEmpty(), "Pin1Name is null or empty!");
    PENVORA_CHECK_OR_THROW(pin2Name.isEmpty(), "Pin2Name is null or empty!");
    this->locations = std::move(locations);
    this->pin1Name = std::move(pin1Name);
    this->pin2Name = std::move(pin2Name);
    this->showPinForm = showPinForm;
    this->allowManualSelection = allowManualSelection;
    // Stored unchecked, so it may be empty.
    this->vendorExtensions = std::move(vendorExtensions);
}

Pkcs11LibraryData::Pkcs11LibraryData(Pkcs11LibraryData* other)
{
    // Must come before the dereference below. The copy takes the other record's values without
    // checking them again, and the other record stays with its owner.
    PENVORA_CHECK_OR_THROW(other == nullptr, "Other is NULL!");
    *this = *other;
}

Pkcs11LibraryData::~Pkcs11LibraryData() = default;

QList<Location> Pkcs11LibraryData::getLocations() const
{
    return locations;
}

QString Pkcs11LibraryData::getPin1Name() const
{
    return pin1Name;
}

QString Pkcs11LibraryData::getPin2Name() const
{
    return pin2Name;
}

bool Pkcs11LibraryData::getShowPinForm() const
{
    return showPinForm;
}

bool Pkcs11LibraryData::getAllowManualSelection() const
{
    return allowManualSelection;
}

QString Pkcs11LibraryData::getVendorExtensions() const
{
    return vendorExtensions;
}
