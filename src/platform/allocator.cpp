#include "allocator.h"

// __GLIBC__ comes from the C library's own headers: one of them is included before the test.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void useSystemPagesForLargeBlocks()
{
#if defined(__GLIBC__)
    // A fixed threshold: glibc would otherwise raise it to the size of each large block freed,
    // up to 32 MiB, and serve growing texts from the heap again.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
#endif
}
