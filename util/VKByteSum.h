#pragma once
// VKByteSum: a run of bytes told by its length and Adler-32 (defined in VKDataAdditions.cpp).

#include <QByteArray>
#include <QtGlobal>

#include <cstddef>

// A run of bytes told by its length and Adler-32, the check a zlib stream of them ends with: two
// runs are the same bytes only if both agree (for a file read twice, the same file read as it was).
struct VKByteSum
{
    qint64 length = 0;
    quint32 adler = 1; // of no bytes

    // Adds `n` bytes that follow; adds a run that follows, told by its own sum.
    void add(const char *data, size_t n);
    void add(const VKByteSum &following);
    bool operator==(const VKByteSum &) const = default;
};
// The sum of the bytes a zlib stream of vk_zlibDeflate(Device) holds, told by its length (known to
// the caller) and the Adler-32 that ends it; no bytes for empty data.
VKByteSum vk_zlibStreamSum(const QByteArray &stream, qint64 length);
