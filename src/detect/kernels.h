// The kernels that run the block algorithm, best first. Each is compiled
// for exactly the CPU features it names, and runs only where the processor
// has all of them.
#ifndef TARVIK_KERNELS_H
#define TARVIK_KERNELS_H

#include "detect/scan_state.h"

// The features of each kernel: its target attribute and its run-time check
// read this one text. It names the sets that avx2 builds on as well, since
// the compiler may use their instructions and a virtual machine may report
// AVX2 without them.
#define AVX2_FEATURES "avx2,avx,sse4.2,sse4.1,ssse3,sse3,popcnt,lzcnt,bmi"
#define SSE2_FEATURES "sse2"

struct scan_kernel {
    const char *name;
    const char *features;  // as a target attribute takes them, "" for none
    // The block at s.block_bytes[0, n): the block index of the byte after
    // which the -l limit ends the scan (below 0 for the tail's), or
    // NO_STOP (block.h).
    int (*scan_block)(scan_state_t &s, int n);
};

extern const scan_kernel scan_kernels[];
extern const int scan_kernel_count;

int scan_block_avx2(scan_state_t &s, int n);
int scan_block_sse2(scan_state_t &s, int n);
int scan_block_portable(scan_state_t &s, int n);

// Whether this processor has every feature of the list, and those it lacks.
bool cpu_has(const char *features, char *lacking, size_t cap);

// The kernel that scans: the one scanner_select chose, else the first that
// this processor runs.
const scan_kernel &chosen_kernel();

// Chooses the kernel that scans blocks: "best" (the first of the list that
// the processor runs), or one by name. 0 when chosen, -1 when there is no
// such kernel, -2 when the processor cannot run it.
int scanner_select(const char *kind);

// The name of the kernel that scans.
const char *scanner_kernel();

// The block loop's step, for blocks from any source: the n bytes at
// s.block_bytes, at position s.block_base of the file, with OVER_READ
// readable bytes after them that hold something written (the kernels read
// them and drop what they find); chunks of 4095 bytes begin at the block's
// start. Blocks come in order, each BLOCK_SIZE bytes but the last; after
// a whole last block, a block of 0 bytes ends the scan (as written, the
// numbers in its last bytes are judged then). The chosen kernel scans the
// block, then the status calls due for its bytes are made. Returns -1, or
// the index of the byte after which the -l limit ends the scan (0 when it
// lies in the block before).
int scan_block(scan_state_t &s, int n);

#endif
