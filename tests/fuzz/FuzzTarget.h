#pragma once
// Fuzz targets: one per reader of outside input, each a function of the raw bytes
// (`ZM_FUZZ_TARGET(name) { ... data, size ... }` in targets/<name>.cpp).
//
// Every build puts all targets in test_fuzz, whose tests replay the files in
// tests/fuzz/corpus/<name>/ (so a reproducer that once crashed stays a test). Configured with
// -DZM_FUZZ=ON (clang), each target is also a libFuzzer executable fuzz_<name> (README: Fuzzing).
//
// A target returns 0; it aborts (a finding) only where the reader broke a promise it makes, such as
// leaving a refused file changed.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace zmfuzz {

using Target = int (*)(const uint8_t *data, size_t size);

// The registered targets by name (test_fuzz only).
std::map<std::string, Target> &targets();
bool registerTarget(const char *name, Target target);

// Sets up what the readers expect once per process: an application object on the offscreen
// platform, a private home folder (settings, temporary files), UTC and the C locale.
void initialize();

inline QByteArray bytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

// A file of this process's private folder holding exactly `bytes` (rewritten on every call).
QString fileWith(const QByteArray &bytes, const QString &name);

// Reports a broken promise: prints `what` and aborts, so the fuzzer keeps the input.
[[noreturn]] void fail(const char *what);

} // namespace zmfuzz

#ifdef ZM_FUZZ_ENTRY
#define ZM_FUZZ_TARGET(name)                                                                       \
    static int zmFuzzTarget_##name(const uint8_t *data, size_t size);                              \
    extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)                        \
    {                                                                                              \
        zmfuzz::initialize();                                                                      \
        return zmFuzzTarget_##name(data, size);                                                    \
    }                                                                                              \
    static int zmFuzzTarget_##name(const uint8_t *data, size_t size)
#else
#define ZM_FUZZ_TARGET(name)                                                                       \
    static int zmFuzzTarget_##name(const uint8_t *data, size_t size);                              \
    [[maybe_unused]] static const bool zmFuzzRegistered_##name = zmfuzz::registerTarget(#name, zmFuzzTarget_##name); \
    static int zmFuzzTarget_##name(const uint8_t *data, size_t size)
#endif
