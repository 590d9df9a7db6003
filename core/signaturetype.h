#pragma once

#include <QtGlobal>

// How a session signs its documents: one signature for all of them, or one per document.
enum class SignatureType : qint32 { Single = 0, Batch = 1 };
