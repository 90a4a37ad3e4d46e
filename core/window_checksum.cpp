#include "window_checksum.h"

struct PairTable {
    ChecksumPair pair[256];
};

static constexpr PairTable make_pair_table() {
    PairTable table{};
    for (unsigned index = 0; index < 256; index++)
        table.pair[index] = checksum_pair(index);
    return table;
}

static constexpr PairTable pair_table = make_pair_table();

void window_checksum(void* result, const void* data, DWORD length) {
    const BYTE* byte = (const BYTE*)data;
    unsigned low = 0xFFFF;
    unsigned high = 0xFFFF;
    for (DWORD n = 0; n < length; n++) {
        ChecksumPair pair = pair_table.pair[(byte[n] ^ low) & 0xFF];
        low = ((low >> 8) | ((high & 0xFF) << 8)) ^ pair.low;
        high = ((high >> 8) - pair.high) & 0xFFFF;
    }
    low = ~low & 0xFFFF;
    high = ~high & 0xFFFF;
    BYTE* out = (BYTE*)result;
    out[0] = (BYTE)high;
    out[1] = (BYTE)(high >> 8);
    out[2] = (BYTE)low;
    out[3] = (BYTE)(low >> 8);
}
