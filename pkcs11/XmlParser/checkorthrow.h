#pragma once

#include "core/appexception.h"

#include <QDebug>

// Refuses what cannot be worked with: the message is logged as a warning and thrown, with the
// throw site of the check and the general message of technical failures.
#define PENVORA_CHECK_OR_THROW(failed, message) \
    do { \
        if (failed) { \
            const QString text = QStringLiteral(message); \
            qWarning() << text; \
            throw AppException(text, PENVORA_SITE, AppException::defaultGeneralMessage()); \
        } \
    } while (false)
