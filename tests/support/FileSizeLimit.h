#pragma once
// For the life of the object, no file this process writes may grow past `bytes`: a write or a
// lengthening past it fails (EFBIG) as on a full disk, where a test can't fill one (SIGXFSZ,
// which would end the process, is ignored meanwhile).

#include <csignal>

#include <sys/resource.h>

struct FileSizeLimit
{
    struct rlimit old = {};
    void (*oldHandler)(int) = SIG_DFL;
    bool set = false;

    explicit FileSizeLimit(long long bytes)
    {
        if (::getrlimit(RLIMIT_FSIZE, &old) != 0)
            return;
        oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit limited = old;
        limited.rlim_cur = rlim_t(bytes);
        set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit()
    {
        if (set)
            ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;
};
