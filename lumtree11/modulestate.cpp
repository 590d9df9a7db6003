#include "lumtree11/modulestate.h"

#include "lumtree11/logger.h"
#include "lumtree11/platform/library.h"

#include <new>

namespace lumtree11 {

namespace {

// Plain pointers: the library's load and unload hooks own them, not static destructors.
ModuleState* state = nullptr;
Logger* logger = nullptr;

}

ModuleState* moduleState()
{
    return state;
}

Logger* moduleLogger()
{
    return logger;
}

bool processAttach()
{
    if (!state) {
        state = new (std::nothrow) ModuleState;
        // Made here, while the loader runs alone, so that two first C_Initialize calls at once
        // cannot each make one; C_Initialize still makes it when this failed.
        if (state)
            state->mutex.create();
    }
    if (!logger)
        logger = new (std::nothrow) Logger;
    return state && logger;
}

void processDetach()
{
    if (state) {
        state->mutex.destroy();
        state->objects.reset();
        state->sessions.reset();
        state->slots.reset();
        delete state;
        state = nullptr;
    }
    delete logger;
    logger = nullptr;
}

}
