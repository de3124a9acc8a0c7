// AVX512 row kernel of the full-resolution demosaic (not yet vectorised: the portable
// rows do all the work).
#include "image/demosaic_kernels.h"

bool avx512_demosaic_available() {
    return false;
}

int32_t avx512_demosaic_row(const VectorLook&, const uint16_t* const[5], int32_t, bool, bool,
                            uint16_t*, uint16_t*, uint16_t*) {
    return 0;
}
