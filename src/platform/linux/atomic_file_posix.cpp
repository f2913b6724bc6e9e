#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace murmo::platform {
namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path) {
    throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path.string());
}

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    int release() {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

private:
    int m_fd;
};

} // namespace

void write_file_atomically(const std::filesystem::path& target, const std::filesystem::path& temp,
                           std::string_view bytes) {
    try {
        // A left-over temporary file (from a killed writer, or planted as a
        // link) is never reused: its mode, owner or link target would carry
        // over to the target.
        if (::unlink(temp.c_str()) != 0 && errno != ENOENT) fail("cannot remove stale", temp);
        Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.get() < 0) fail("cannot create", temp);
        // The umask can only narrow 0600; make it exactly 0600.
        if (::fchmod(fd.get(), 0600) != 0) fail("cannot restrict", temp);
        const char* data = bytes.data();
        std::size_t left = bytes.size();
        while (left > 0) {
            const ssize_t n = ::write(fd.get(), data, left);
            if (n < 0) {
                if (errno == EINTR) continue;
                fail("cannot write", temp);
            }
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        if (::fsync(fd.get()) != 0) fail("cannot flush", temp);
        if (::close(fd.release()) != 0) fail("cannot close", temp);
        if (::rename(temp.c_str(), target.c_str()) != 0) fail("cannot replace", target);
    } catch (...) {
        ::unlink(temp.c_str());
        throw;
    }
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
    Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir_fd.get() >= 0) {
        ::fsync(dir_fd.get());  // best effort: the data itself is already safe
    }
}

bool restrict_to_owner(const std::filesystem::path& path) noexcept {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    const mode_t wanted = S_ISDIR(st.st_mode) ? 0700 : 0600;
    if ((st.st_mode & 07777) == wanted) return true;
    return ::chmod(path.c_str(), wanted) == 0;
}

} // namespace murmo::platform
