#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// The trust anchors and the certificate policy of signed server messages, fixed when the library
// is built; never read at run time.
namespace builtintrust {

// The dotted identifier of the policy every server signer must carry.
QString policy();
// The PEM text of each trust group in order: its root first, then its intermediates in issuing order.
QList<QByteArray> groups();

}
