#include "ombfonts.h"

int32_t fontQueryMetrics(const uint8_t*, int32_t* height, int32_t* descent) {
    *height = 0;
    *descent = 0;
    return 0;
}
