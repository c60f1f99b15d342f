#include "allocator.h"

// __GLIBC__ comes from the C library's own headers: one of them is included before the test.
#include <cstdlib>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "background.h"

#include <QCoreApplication>
#include <QTimer>

void useSystemPagesForLargeBlocks()
{
#if defined(__GLIBC__)
    // A fixed threshold: glibc would otherwise raise it to the size of each large block freed,
    // up to 32 MiB, and serve growing texts from the heap again.
    mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
    // One heap for all threads: glibc gives back the free end of a thread's own heap only when a
    // large block beside it is freed, and a trim leaves it alone. The PDF engine's many small
    // blocks, made on a page view's render thread (a new one per screen), left megabytes in each
    // such heap. The threads' caches of small blocks spare them the shared lock most of the time.
    mallopt(M_ARENA_MAX, 1);
#endif
}

void returnFreedMemorySoon()
{
#if defined(__GLIBC__)
    // Queued: what is being deleted now is gone by then. The trim walks the heap under its lock,
    // a few milliseconds for tens of megabytes: not on the GUI thread.
    QTimer::singleShot(0, QCoreApplication::instance(),
                       [] { backgroundPool().start([] { malloc_trim(0); }); });
#endif
}
