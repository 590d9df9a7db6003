/*
 * Runs an object search in three steps: init collects the handles of all matching objects at once,
 * next hands them out in batches, and final closes the search. A search without matches is still
 * active until final.
 */
#include "lumtree11/findoperation.h"

namespace lumtree11 {

CK_RV FindOperation::init(const CK_ATTRIBUTE* attributeTemplate, CK_ULONG count,
                          const std::vector<std::unique_ptr<Pkcs11Object>>* objects)
{
    if (_active)
        return CKR_OPERATION_ACTIVE;
    // An empty template finds every object, however it is passed: common clients list all
    // objects with a null template.
    if (!attributeTemplate && count > 0)
        return CKR_ARGUMENTS_BAD;
    if (!objects)
        return CKR_GENERAL_ERROR;
    _handles.clear();
    for (const auto& object : *objects) {
        if (object && object->matches(attributeTemplate, count))
            _handles.push_back(object->handle());
    }
    _active = true;
    return CKR_OK;
}

void FindOperation::next(CK_OBJECT_HANDLE_PTR handles, CK_ULONG max, CK_ULONG_PTR count)
{
    CK_ULONG written = 0;
    // Handles leave from the back: with 1, 2, 3 stored and a max of 2, the calls give 3 and 2,
    // then 1, then a count of 0.
    while (written < max && !_handles.empty()) {
        handles[written++] = _handles.back();
        _handles.pop_back();
    }
    *count = written;
}

CK_RV FindOperation::final()
{
    if (!_active)
        return CKR_OPERATION_NOT_INITIALIZED;
    _handles.clear();
    _active = false;
    return CKR_OK;
}

}
