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

#include <algorithm>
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

// Reads a target's input front to back; past its end every read answers zero (or nothing).
struct Input
{
    const uint8_t *data;
    size_t size;
    size_t at = 0;
    bool atEnd() const { return at >= size; }
    uint8_t byte() { return at < size ? data[at++] : 0; }
    // The next `count` bytes, or what is left.
    QByteArray bytes(size_t count)
    {
        count = std::min(count, size - std::min(at, size));
        QByteArray out(reinterpret_cast<const char *>(data + at), qsizetype(count));
        at += count;
        return out;
    }
    // A big-endian number of `count` bytes.
    quint64 number(int count)
    {
        quint64 value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 8 | byte();
        return value;
    }
};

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
