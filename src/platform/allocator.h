#pragma once

// Blocks of a mebibyte and more come straight from the system: a long reply's text then grows in
// place instead of being copied at each doubling, and what is freed goes back at once instead of
// staying resident as a hole in the heap. The smaller blocks of all threads share one heap, which
// returnFreedMemorySoon() can give back whole. Call first thing in main().
void useSystemPagesForLargeBlocks();

// Gives the system back the pages that freed smaller blocks leave in the heap, on a worker thread
// once the event being handled is done. Work that makes many such blocks (a long document's pages,
// its page rendering) leaves them as holes between blocks still in use, resident until the next
// such work reuses them. Call when that work has ended for good.
void returnFreedMemorySoon();
