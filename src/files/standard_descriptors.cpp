// Closed standard descriptors opened on /dev/null.
#include "files/standard_descriptors.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace bandlvl {

namespace {

bool standard_output_closed = false;

}  // namespace

void open_closed_standard_descriptors()
{
    // Ascending order matters: open takes the lowest free number, so once 0 is filled, a closed 1
    // gets /dev/null directly and dup2 is not needed. A failed open gives -1 and leaves fd closed.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 1) standard_output_closed = true;
        const int null_fd = ::open("/dev/null", O_RDWR);
        if (null_fd > fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

bool standard_output_closed_at_start() { return standard_output_closed; }

}  // namespace bandlvl
