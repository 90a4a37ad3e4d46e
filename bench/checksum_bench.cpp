// The table-driven checksum against the bit-by-bit routine that it replaces,
// on the 75-byte windows that both programs checksum.
#include "core/signature_window.h"
#include "core/window_checksum.h"
#include "tests/reference/bitwise_checksum.h"

#include <benchmark/benchmark.h>

// A window of varied bytes, the same on every run.
static unsigned char* sample_window() {
    static unsigned char window[window_length];
    unsigned state = 1;
    for (unsigned char& byte : window) {
        state = state * 1103515245 + 12345;
        byte = (unsigned char)(state >> 16);
    }
    return window;
}

static void table_checksum(benchmark::State& state) {
    const unsigned char* window = sample_window();
    unsigned char result[4];
    for (auto _ : state) {
        window_checksum(result, window, window_length);
        benchmark::DoNotOptimize(result);
    }
    state.SetBytesProcessed(state.iterations() * window_length);
}
BENCHMARK(table_checksum);

static void bitwise_checksum_routine(benchmark::State& state) {
    const unsigned char* window = sample_window();
    for (auto _ : state) {
        uint32_t value = bitwise_checksum(window, window_length);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(state.iterations() * window_length);
}
BENCHMARK(bitwise_checksum_routine);

BENCHMARK_MAIN();
