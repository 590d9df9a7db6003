#pragma once

#include "core/penvoraglobal.h"

// The body of a GetSlots request: it carries nothing.
class PENVORA_EXPORT GetSlotsOperationData
{
public:
    GetSlotsOperationData() = default;
};
