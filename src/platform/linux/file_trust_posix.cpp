#include "platform/file_trust.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace murmo::platform {

std::optional<std::string> untrusted_file_reason(const std::filesystem::path& path) {
    struct stat info {};
    // The file a link leads to is what gets read, so that is what counts.
    if (::stat(path.c_str(), &info) != 0) return std::string("cannot be examined: ") + std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return std::string("is not a regular file");
    if (info.st_uid != ::geteuid() && info.st_uid != 0) {
        return "belongs to another user (uid " + std::to_string(info.st_uid) + ")";
    }
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return std::string("can be changed by other users");
    return std::nullopt;
}

} // namespace murmo::platform
