/* The scanner's table and signature checksum, as the floor programs compute
 * them. The table comes as arguments, one NAME=VALUE per row in the table's
 * order, as bench/make-tree writes them to floor.args, so that the benchmark
 * holds it in one place (tests/reference/known_samples.py). The checksum uses
 * a pair table, the quickest way to the same values. */
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

enum { max_rows = 16 };
static struct {
    const char* name;
    uint32_t value;
} table[max_rows];
static int rows;

/* Takes each "NAME=VALUE" as the next row; the names stay in the arguments,
 * cut at the '='. 0 when an argument is no such row or there are too many. */
static int read_table(int count, char** arguments) {
    for (int n = 0; n < count; n++) {
        char* equals = strchr(arguments[n], '=');
        char* end;
        if (equals == NULL || rows == max_rows)
            return 0;
        *equals = '\0';
        table[rows].name = arguments[n];
        table[rows].value = (uint32_t)strtoul(equals + 1, &end, 10);
        if (*end != '\0' || end == equals + 1)
            return 0;
        rows++;
    }
    return rows > 0;
}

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
