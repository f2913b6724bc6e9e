#include "platform/stderr_silencer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

namespace murmo::platform {

StderrSilencer::StderrSilencer() {
    std::fflush(stderr);
    m_saved = ::dup(STDERR_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (m_saved >= 0 && null_fd >= 0) {
        m_active = ::dup2(null_fd, STDERR_FILENO) >= 0;
    }
    if (null_fd >= 0) ::close(null_fd);
}

StderrSilencer::~StderrSilencer() {
    if (m_active) {
        std::fflush(stderr);
        ::dup2(m_saved, STDERR_FILENO);
    }
    if (m_saved >= 0) ::close(m_saved);
}

} // namespace murmo::platform
