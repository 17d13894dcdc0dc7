#pragma once
// ZMFileDescriptor: an open file descriptor, closed when its holder goes (-1: none).

#include <unistd.h>

class ZMFileDescriptor
{
public:
    explicit ZMFileDescriptor(int value) : fd(value) {}
    ~ZMFileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    ZMFileDescriptor(const ZMFileDescriptor &) = delete;
    ZMFileDescriptor &operator=(const ZMFileDescriptor &) = delete;

    const int fd = -1;
};
