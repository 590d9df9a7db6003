#pragma once

#include "core/penvoraglobal.h"

#include <QString>

// The namespaces of the two versions of the operation document. Requests are told apart by them and
// responses are written in the request's one, so every user compares them case-sensitively as whole
// strings (the request walk searches for them as substrings).
namespace OperationXmlNamespace {

PENVORA_EXPORT const QString& baseUri();
PENVORA_EXPORT const QString& version20221229();
PENVORA_EXPORT const QString& version20260204();

}
