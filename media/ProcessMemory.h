// How the process's allocator places large blocks.
#pragma once

// Gives every block of 1 MiB or more a mapping of its own, for the whole process (call once, early in
// main). The allocator otherwise raises that bound as large blocks are freed, and the indexes a muxer grows
// step by step (one entry per packet of a long file) are then moved about inside the heap, leaving holes the
// process keeps: some 16 MB more at the end of a 1 GB copy into MP4.
void KeepLargeBlocksOutOfTheHeap();
