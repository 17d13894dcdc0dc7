#pragma once
// Plain zlib and random bytes for the compression tests.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QRandomGenerator>

#include <zlib.h>

inline QByteArray randomBytes(qsizetype n, quint32 seed = 42)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (auto &c : b)
        c = char(gen.bounded(256));
    return b;
}

// Decompression with plain zlib, independent of our code (windowBits 15 zlib, 31 gzip, -15 raw
// deflate); the stream must end.
inline QByteArray plainInflate(const QByteArray &in, int windowBits)
{
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, windowBits), Z_OK);
    QByteArray out;
    char buf[65536];
    s.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.constData()));
    s.avail_in = uInt(in.size());
    int r;
    do {
        s.next_out = reinterpret_cast<Bytef *>(buf);
        s.avail_out = sizeof buf;
        r = inflate(&s, Z_NO_FLUSH);
        out.append(buf, qsizetype(sizeof buf - s.avail_out));
    } while (r == Z_OK);
    inflateEnd(&s);
    EXPECT_EQ(r, Z_STREAM_END);
    return out;
}
