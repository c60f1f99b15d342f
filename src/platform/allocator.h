#pragma once

// Blocks of a mebibyte and more come straight from the system: a long reply's text then grows in
// place instead of being copied at each doubling, and what is freed goes back at once instead of
// staying resident as a hole in the heap. Call first thing in main().
void useSystemPagesForLargeBlocks();
