#pragma once
// Property checks shared by the fuzz targets. A failed check names the input (when the replay
// runner knows it) and aborts, which libFuzzer turns into a saved crash input.
#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <cstdint>

namespace fuzzcheck {

// Set by the replay runner before each file; libFuzzer leaves it empty and saves the input itself.
inline const char *&currentInput()
{
    static const char *name = nullptr;
    return name;
}

[[noreturn]] inline void fail(const char *file, int line, const char *what)
{
    std::fprintf(stderr, "%s:%d: property failed: %s (input: %s)\n", file, line, what,
                 currentInput() ? currentInput() : "fuzzer-generated");
    std::fflush(stderr);
    std::abort();
}

} // namespace fuzzcheck

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            ::fuzzcheck::fail(__FILE__, __LINE__, #cond);                                          \
    } while (0)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);
