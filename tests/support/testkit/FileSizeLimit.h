#pragma once

// A full disk without a full disk: while the object lives, no file of this process may grow past
// `bytes` (writes beyond it fail with EFBIG, a write across it is cut short, SIGXFSZ is ignored).

#include <csignal>
#include <sys/resource.h>

namespace mbtest
{
class FileSizeLimit
{
public:
    explicit FileSizeLimit (rlim_t bytes)
    {
        oldHandler = std::signal (SIGXFSZ, SIG_IGN);
        getrlimit (RLIMIT_FSIZE, &old);
        rlimit limited = old;
        limited.rlim_cur = bytes;
        setrlimit (RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit (RLIMIT_FSIZE, &old);
        std::signal (SIGXFSZ, oldHandler);
    }
    FileSizeLimit (const FileSizeLimit&) = delete;
    FileSizeLimit& operator= (const FileSizeLimit&) = delete;

private:
    rlimit old {};
    void (*oldHandler) (int) = SIG_DFL;
};
} // namespace mbtest
