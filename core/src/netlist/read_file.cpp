// Reading a whole file into memory: one open, one size query that only pre-sizes the buffer,
// then reads until the end of the file.
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error/error.h"
#include "netlist/netlist.h"

namespace kestrin {

namespace {

// Closes the descriptor on every path out of `read_file`.
struct FileDescriptor {
    int fd;
    ~FileDescriptor() { ::close(fd); }
};

}  // namespace

std::string read_file(const std::string& path, const InterruptCheck& on_interrupt) {
    if (path.find('\0') != std::string::npos) throw FileError("file name contained an unexpected NUL byte");
    int fd;
    // A FIFO without a writer blocks in open, one whose writer sends nothing blocks in read:
    // each signal is handed to `on_interrupt`, which decides whether the read goes on.
    for (;;) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0 || errno != EINTR) break;
        if (on_interrupt) on_interrupt();
    }
    if (fd < 0) throw FileError::from_errno(errno);
    FileDescriptor guard{fd};

    // The reported size is a hint only (it may be 0 or wrong for special files); one spare
    // byte lets the final read see the end of the file without growing the buffer.
    size_t hint = 0;
    struct stat st;
    if (::fstat(fd, &st) == 0 && st.st_size > 0) hint = static_cast<size_t>(st.st_size);

    std::string buffer(hint + 1, '\0');
    size_t used = 0;
    for (;;) {
        if (used == buffer.size()) buffer.resize(buffer.size() < 4096 ? 8192 : buffer.size() * 2);
        ssize_t n = ::read(fd, buffer.data() + used, buffer.size() - used);
        if (n < 0) {
            if (errno == EINTR) {
                if (on_interrupt) on_interrupt();
                continue;
            }
            throw FileError::from_errno(errno);
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
    }
    buffer.resize(used);
    return buffer;
}

}  // namespace kestrin
