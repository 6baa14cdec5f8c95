// The kernel that runs anywhere: the plain primitives only.
#include "detect/block.h"
#include "detect/kernels.h"

// flatten: the whole block algorithm in one function, for the optimiser.
__attribute__((flatten)) int scan_block_portable(scan_state_t &s, int n)
{
    return scan_block_by_mode<plain_primitives>(s, n);
}
