// Preloaded into the binary by a test: record locks fail as on a file system
// that has none, with the error number in BANDLVL_LOCK_ERRNO (default: "not
// supported"); every other fcntl call goes through.
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>

extern "C" int fcntl(int fd, int cmd, ...)
{
    if (cmd == F_SETLK || cmd == F_SETLKW || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW) {
        const char* const chosen = std::getenv("BANDLVL_LOCK_ERRNO");
        errno = chosen ? std::atoi(chosen) : EOPNOTSUPP;
        return -1;
    }
    // Every other command takes at most one argument, an integer or a pointer.
    va_list args;
    va_start(args, cmd);
    void* const arg = va_arg(args, void*);
    va_end(args);
    using fcntl_function = int (*)(int, int, ...);
    static const auto next = reinterpret_cast<fcntl_function>(dlsym(RTLD_NEXT, "fcntl"));
    return next(fd, cmd, arg);
}
