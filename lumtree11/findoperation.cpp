#include "lumtree11/findoperation.h"

namespace lumtree11 {

CK_RV FindOperation::init(const CK_ATTRIBUTE* attributeTemplate, CK_ULONG count,
                          const std::vector<std::unique_ptr<Pkcs11Object>>* objects)
{
    if (active_)
        return CKR_OPERATION_ACTIVE;
    // An empty template finds every object, however it is passed: common clients list all
    // objects with a null template.
    if (!attributeTemplate && count > 0)
        return CKR_ARGUMENTS_BAD;
    if (!objects)
        return CKR_GENERAL_ERROR;
    handles_.clear();
    for (const auto& object : *objects) {
        if (object && object->matches(attributeTemplate, count))
            handles_.push_back(object->handle());
    }
    active_ = true;
    return CKR_OK;
}

void FindOperation::next(CK_OBJECT_HANDLE_PTR handles, CK_ULONG max, CK_ULONG_PTR count)
{
    CK_ULONG written = 0;
    while (written < max && !handles_.empty()) {
        handles[written++] = handles_.back();
        handles_.pop_back();
    }
    *count = written;
}

CK_RV FindOperation::final()
{
    if (!active_)
        return CKR_OPERATION_NOT_INITIALIZED;
    handles_.clear();
    active_ = false;
    return CKR_OK;
}

}
