#pragma once

#include "lumtree11/pkcs11object.h"

#include <memory>
#include <vector>

namespace lumtree11 {

// One search of a session: the handles that matched, still to hand out.
class FindOperation
{
public:
    CK_RV init(const CK_ATTRIBUTE* attributeTemplate, CK_ULONG count,
               const std::vector<std::unique_ptr<Pkcs11Object>>* objects);
    // Hands out up to max handles, the highest first.
    void next(CK_OBJECT_HANDLE_PTR handles, CK_ULONG max, CK_ULONG_PTR count);
    CK_RV final();
    bool active() const { return _active; }

private:
    bool _active = false;
    std::vector<CK_OBJECT_HANDLE> _handles;
};

}
