#include "PenvoraTray/platform/memoryuse.h"

#include <malloc.h>

namespace platform {

// A fixed threshold: glibc would otherwise raise it to the size of each large block freed, up to
// 32 MiB, and keep later blocks of that size in a heap that does not shrink. 64 KiB also keeps out of
// the heap the pieces in which a socket reads a page's text: there, any small block taken above them
// meanwhile (a page connecting) would hold them in memory beside the frame's copy and its decoding.
void returnLargeBlocks()
{
    mallopt(M_MMAP_THRESHOLD, 64 << 10);
}

}
