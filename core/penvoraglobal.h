/*
 * Exports marked symbols while the library is built, imports them elsewhere.
 */
#pragma once

#include <QtCore/qglobal.h>

#if defined(PENVORA_LIBRARY)
#define PENVORA_EXPORT Q_DECL_EXPORT
#else
#define PENVORA_EXPORT Q_DECL_IMPORT
#endif
