#pragma once

#include "core/cryptoki.h"
#include "core/penvoraglobal.h"

#include <QList>
#include <QString>

// The body of a CreateObject request. It owns the value buffers of its template, so it is never
// copied: built once on the heap, handed over by pointer and deleted once.
class PENVORA_EXPORT CreateObjectOperationData
{
public:
    // Takes over the attributes' value buffers only when it does not throw.
    CreateObjectOperationData(QString tokenSerialNumber, QString tokenLabel, QList<CK_ATTRIBUTE> objectAttributes);
    CreateObjectOperationData(const CreateObjectOperationData&) = delete;
    CreateObjectOperationData& operator=(const CreateObjectOperationData&) = delete;
    ~CreateObjectOperationData();

    QString getTokenSerialNumber() const;
    QString getTokenLabel() const;
    // Shares the value pointers with the record: use it only while the record lives.
    QList<CK_ATTRIBUTE> getObjectAttributes() const;

private:
    QString tokenSerialNumber;
    QString tokenLabel;
    QList<CK_ATTRIBUTE> objectAttributes;
};
