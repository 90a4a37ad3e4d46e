// The table-driven window_checksum against the bit-by-bit reference, on any
// bytes of any length, and with the result stored over its own input, as the
// scanner calls it.
#include "core/window_checksum.h"
#include "tests/reference/bitwise_checksum.h"

#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size == 0 || size > 4096)
        return 0;
    uint32_t expected = bitwise_checksum(data, size);

    unsigned char result[4];
    window_checksum(result, data, (DWORD)size);
    uint32_t got = result[0] | result[1] << 8 | result[2] << 16 | (uint32_t)result[3] << 24;
    if (got != expected)
        abort();

    if (size >= 4) {
        unsigned char in_place[4096];
        memcpy(in_place, data, size);
        window_checksum(in_place, in_place, (DWORD)size);
        if (memcmp(in_place, result, 4) != 0)
            abort();
    }
    return 0;
}
