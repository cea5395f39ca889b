// The allocator's bound for blocks of their own.
#include "media/ProcessMemory.h"

#include <malloc.h>

void KeepLargeBlocksOutOfTheHeap() {
    // A fixed bound also stops the allocator from moving it.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
}
