/*
 * Implements the general-purpose Cryptoki entry points: starting and stopping the module,
 * describing it and handing out its function list. The exported functions wrap their work in a
 * frame that logs and turns exceptions into return codes. C_Initialize builds the slot, session
 * and object managers in the shared module state, and C_Finalize removes them under the same
 * mutex. C_GetInfo requires an initialised module, while the function list can be fetched before
 * that.
 */
#include "lumtree11/frame.h"
#include "lumtree11/functionlist.h"
#include "lumtree11/textfield.h"

namespace {

using namespace lumtree11;

constexpr CK_VERSION cryptokiVersion = {2, 20};
// The log header has its own copy of this version as text, moduleVersion in logger.cpp; a version
// change touches both.
constexpr CK_VERSION libraryVersion = {1, 8};

// Null arguments are accepted. Callbacks are accepted only together with CKF_OS_LOCKING_OK, which
// permits operating-system locking in their place; callbacks without that flag give CKR_CANT_LOCK.
CK_RV checkInitArgs(const CK_C_INITIALIZE_ARGS* args)
{
    if (!args)
        return CKR_OK;
    if (args->pReserved)
        return CKR_ARGUMENTS_BAD;
    // The module always locks with its own operating-system mutexes and never calls these.
    const bool anyCallback = args->CreateMutex || args->DestroyMutex || args->LockMutex || args->UnlockMutex;
    if (!(args->flags & CKF_OS_LOCKING_OK) && anyCallback)
        return CKR_CANT_LOCK;
    return CKR_OK;
}

CK_RV initialize(const CK_C_INITIALIZE_ARGS* args)
{
    ModuleState& module = state();
    if (module.initialized)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    // C_Finalize leaves the mutex in place, so a later C_Initialize finds it and creates no second
    // one.
    if (!module.mutex.exists() && !module.mutex.create())
        return CKR_FUNCTION_FAILED;
    MutexLock lock(module.mutex);
    // Looked at again under the mutex: two first calls at once must not both build the managers.
    if (module.initialized)
        return CKR_CRYPTOKI_ALREADY_INITIALIZED;
    if (const CK_RV rv = checkInitArgs(args); rv != CKR_OK)
        return rv;
    // Built aside and kept only when all succeed; on any failure they go again, newest first.
    auto slots = std::make_unique<SlotManager>();
    if (!slots->init())
        return CKR_FUNCTION_FAILED;
    auto sessions = std::make_unique<SessionManager>();
    if (!sessions->init())
        return CKR_FUNCTION_FAILED;
    auto objects = std::make_unique<ObjectManager>();
    if (!objects->init())
        return CKR_FUNCTION_FAILED;
    // From here on nothing can fail. The flag is set last, once all three managers are in place.
    module.slots = std::move(slots);
    module.sessions = std::move(sessions);
    module.objects = std::move(objects);
    module.initialized = true;
    return CKR_OK;
}

CK_RV finalize(CK_VOID_PTR reserved)
{
    ModuleState& module = state();
    if (!module.initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    MutexLock lock(module.mutex);
    if (reserved)
        return CKR_ARGUMENTS_BAD;
    // Looked at again under the mutex: a second C_Finalize at once must not free twice.
    if (!module.initialized)
        return CKR_CRYPTOKI_NOT_INITIALIZED;
    // Removed in the reverse of the order in which initialize built them.
    module.objects.reset();
    module.sessions.reset();
    module.slots.reset();
    module.initialized = false;
    return CKR_OK;
}

CK_RV getInfo(CK_INFO_PTR info)
{
    if (!info)
        return CKR_ARGUMENTS_BAD;
    info->cryptokiVersion = cryptokiVersion;
    setTextField(info->manufacturerID, "Tarnwick");
    info->flags = 0;
    setTextField(info->libraryDescription, "CertStore library");
    info->libraryVersion = libraryVersion;
    return CKR_OK;
}

}

CK_RV C_Initialize(CK_VOID_PTR pInitArgs)
{
    return LUMTREE11_FRAME([&] { return initialize(static_cast<const CK_C_INITIALIZE_ARGS*>(pInitArgs)); });
}

CK_RV C_Finalize(CK_VOID_PTR pReserved)
{
    return LUMTREE11_FRAME([&] { return finalize(pReserved); });
}

CK_RV C_GetInfo(CK_INFO_PTR pInfo)
{
    return LUMTREE11_INITIALIZED_FRAME([&] { return getInfo(pInfo); });
}

CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList)
{
    // Uses the plain frame without the initialisation check, because a client needs this list to
    // find C_Initialize in the first place.
    return LUMTREE11_FRAME([&] {
        if (!ppFunctionList)
            return CKR_ARGUMENTS_BAD;
        *ppFunctionList = const_cast<CK_FUNCTION_LIST_PTR>(&functionList);
        return CKR_OK;
    });
}

CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE)
{
    // A leftover of parallel sessions in Cryptoki: the answer is fixed, whatever the session
    // handle or module state.
    return LUMTREE11_FRAME([] { return CKR_FUNCTION_NOT_PARALLEL; });
}

CK_RV C_CancelFunction(CK_SESSION_HANDLE)
{
    return LUMTREE11_FRAME([] { return CKR_FUNCTION_NOT_PARALLEL; });
}
