#pragma once
// The blocks of a raw deflate stream (RFC 1951) walked without decompressing them: each block's
// header is read and its symbols are skipped with table look-ups, no byte of output made.

#include <cstddef>

// Opens the raw deflate stream in `bytes` for more blocks to follow: clears its last block's
// final-block bit and the unused bits of its last byte (where the next block's header goes).
// Returns how many bits of the last byte are unused (0-7), or -1, the bytes left as they were,
// when they are not exactly one whole valid stream: a block or code that is damaged, a copy from
// before the stream's start, input that ends before the final block or bytes after it.
int deflateOpenFinalBlock(unsigned char *bytes, size_t size);
