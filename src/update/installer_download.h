#pragma once

#include "platform/http_client.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

namespace murmo::update {

// A download that did not produce the file; the message is for the user.
class DownloadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DownloadRequest {
    std::string url;
    // Where the file ends up; while it downloads it is this path with
    // ".part" appended.
    std::filesystem::path destination;
    // The published size, when known: a longer answer is refused early.
    std::uint64_t expected_size = 0;
    std::chrono::milliseconds connect_timeout{6000};
    // Longest stretch without a byte of the answer arriving.
    std::chrono::milliseconds read_timeout{120000};
    // Least time between two progress reports.
    std::chrono::milliseconds progress_interval{200};
    // Percentages 0..100 while it downloads, only when the answer told its
    // length: 0 at the start, then each new value at most every
    // `progress_interval`. Called on the downloading thread.
    std::function<void(int percent)> on_progress;
};

inline constexpr std::size_t kDownloadPieceBytes = 262'144;

// The partial file of a destination.
std::filesystem::path partial_path(const std::filesystem::path& destination);

// Downloads the address (redirects followed, each to an address that
// is_allowed_update_address accepts, else "Endereço de download recusado.")
// into the partial file in pieces of at most kDownloadPieceBytes, never
// holding more than one piece in memory, then replaces the destination with
// it. On any failure the partial file is removed and DownloadError says
// what went wrong; the destination is then untouched or gone.
void download_installer(platform::HttpClient& http, const DownloadRequest& request);

} // namespace murmo::update
