#include "PenvoraTray/platform/memoryuse.h"

#include <malloc.h>

namespace platform {

// A fixed threshold: glibc would otherwise raise it to the size of each large block freed, up to
// 32 MiB, and keep later blocks of that size in a heap that does not shrink.
void returnLargeBlocks()
{
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}

}
