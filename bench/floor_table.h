/* The scanner's table and signature checksum, as the floor programs compute
 * them: with a pair table, the quickest way to the same values. */
#include <stdint.h>

static const struct {
    const char* name;
    uint32_t value;
} table[] = {{"BAT.Sys.602", 0x099EF3FA}, {"VBS.Links", 0x43DE7196}, {"VBS.ILoveYou", 0xCCBC8E62}};

static uint16_t pair_low[256], pair_high[256];

static void make_pairs(void) {
    for (unsigned index = 0; index < 256; index++) {
        uint16_t low = (uint16_t)index, high = 0;
        for (int bit = 0; bit < 8; bit++) {
            int carry = low & 1;
            low >>= 1;
            high >>= 1;
            if (carry) {
                low ^= 0x8320;
                high ^= 0xEDB8;
            }
        }
        pair_low[index] = low;
        pair_high[index] = high;
    }
}

static uint32_t checksum(const unsigned char* data, int length) {
    unsigned low = 0xFFFF, high = 0xFFFF;
    for (int n = 0; n < length; n++) {
        unsigned index = (data[n] ^ low) & 0xFF;
        low = ((low >> 8) | ((high & 0xFF) << 8)) ^ pair_low[index];
        high = ((high >> 8) - pair_high[index]) & 0xFFFF;
    }
    return (~low & 0xFFFF) << 16 | (~high & 0xFFFF);
}
