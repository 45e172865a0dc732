// What Google Benchmark spells differently between the Debian releases (1.7 in Debian 12, 1.9 in
// Debian 13), so the reporters read the same either way.
#pragma once

#include <benchmark/benchmark.h>

namespace bench_compat {

// Whether a run ended in an error (or was skipped) and so has no figure: 1.7 says it with
// `error_occurred`, 1.8 and later with `skipped`.
template <typename Run>
auto Failed(const Run& run, int) -> decltype(static_cast<bool>(run.error_occurred)) {
    return run.error_occurred;
}
template <typename Run>
bool Failed(const Run& run, long) {
    return run.skipped != 0;
}
template <typename Run>
bool Failed(const Run& run) {
    return Failed(run, 0);
}

}  // namespace bench_compat
