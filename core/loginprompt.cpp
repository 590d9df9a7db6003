/*
 * Keeps one prompt pointer for the whole process in an atomic, so installing and fetching may
 * happen on different threads. The prompt object is not owned here.
 */
#include "core/loginprompt.h"
#include "core/appexception.h"

#include <atomic>

namespace {
std::atomic<LoginPrompt*> installed{nullptr};
}

void installLoginPrompt(LoginPrompt* prompt)
{
    installed = prompt;
}

LoginPrompt& loginPrompt()
{
    LoginPrompt* prompt = installed;
    if (!prompt)
        throw AppException(QStringLiteral("No PIN prompt is installed"), PENVORA_SITE,
                           AppException::defaultGeneralMessage());
    return *prompt;
}
