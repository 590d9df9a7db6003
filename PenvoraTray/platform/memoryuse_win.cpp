#include "PenvoraTray/platform/memoryuse.h"

namespace platform {

// The Windows heap already takes blocks of this size from the system one by one and frees them whole.
void returnLargeBlocks() { }

}
