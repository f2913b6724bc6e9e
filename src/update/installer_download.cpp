#include "update/installer_download.h"

#include "base/logging.h"
#include "base/text.h"
#include "update/web_address.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>
#include <vector>

namespace murmo::update {
namespace {

namespace fs = std::filesystem;

// An answer longer than this is no installer.
constexpr std::uint64_t kLargestInstaller = std::uint64_t{4} << 30;

std::uint64_t content_length(const std::vector<platform::HttpHeader>& headers) {
    for (const auto& header : headers) {
        if (base::to_lower_ascii(header.name) != "content-length") continue;
        try {
            std::size_t used = 0;
            const auto value = std::stoll(header.value, &used);
            return value > 0 && used == header.value.size() ? static_cast<std::uint64_t>(value) : 0;
        } catch (const std::exception&) {
            return 0;
        }
    }
    return 0;
}

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// Everything one download keeps while the answer streams in.
class PartialFile {
public:
    PartialFile(fs::path path, const DownloadRequest& request)
        : m_path(std::move(path)),
          m_request(request),
          m_limit(request.expected_size > 0 ? request.expected_size : kLargestInstaller) {
        m_buffer.reserve(kDownloadPieceBytes);
    }

    bool open() {
        m_file.reset(std::fopen(m_path.c_str(), "wb"));
        if (!m_file) m_error = std::strerror(errno);
        return static_cast<bool>(m_file);
    }

    bool on_start(long status, const std::vector<platform::HttpHeader>& headers) {
        m_status = status;
        if (status < 200 || status >= 300) return false;
        m_total = content_length(headers);
        if (m_total > m_limit) {  // announced longer than published: refused before a byte is kept
            m_too_large = true;
            return false;
        }
        m_last_report = std::chrono::steady_clock::now();
        if (m_total > 0) report(0);
        return true;
    }

    bool on_body(std::string_view data) {
        // Counted here rather than by the client's answer limit, which an
        // error page would hit before its status is looked at.
        if (data.size() > m_limit - m_received) {
            m_too_large = true;
            return false;
        }
        m_received += data.size();
        while (!data.empty()) {
            const std::size_t room = kDownloadPieceBytes - m_buffer.size();
            const std::size_t take = std::min(room, data.size());
            m_buffer.insert(m_buffer.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
            data.remove_prefix(take);
            if (m_buffer.size() == kDownloadPieceBytes && !flush()) return false;
        }
        return true;
    }

    // Writes what is buffered: one piece.
    bool flush() {
        if (m_buffer.empty()) return true;
        if (std::fwrite(m_buffer.data(), 1, m_buffer.size(), m_file.get()) != m_buffer.size()) {
            m_error = std::strerror(errno);
            return false;
        }
        m_written += m_buffer.size();
        m_buffer.clear();
        if (m_total > 0) {
            const std::uint64_t percent = std::min<std::uint64_t>(100, m_written * 100 / m_total);
            const auto now = std::chrono::steady_clock::now();
            if (static_cast<int>(percent) != m_last_percent && now - m_last_report >= m_request.progress_interval) {
                report(static_cast<int>(percent));
            }
        }
        return true;
    }

    bool close() {
        std::FILE* file = m_file.release();
        if (file == nullptr) return true;
        const bool flushed = std::fflush(file) == 0;
        if (!flushed) m_error = std::strerror(errno);
        return std::fclose(file) == 0 && flushed;
    }

    void abandon() {
        m_file.reset();
        std::error_code ec;
        fs::remove(m_path, ec);
    }

    long status() const { return m_status; }
    bool too_large() const { return m_too_large; }
    const std::optional<std::string>& error() const { return m_error; }

private:
    void report(int percent) {
        m_last_percent = percent;
        m_last_report = std::chrono::steady_clock::now();
        if (m_request.on_progress) m_request.on_progress(percent);
    }

    fs::path m_path;
    const DownloadRequest& m_request;
    std::unique_ptr<std::FILE, FileCloser> m_file;
    std::vector<char> m_buffer;
    long m_status = 0;
    std::uint64_t m_limit;
    std::uint64_t m_received = 0;
    bool m_too_large = false;
    std::uint64_t m_total = 0;
    std::uint64_t m_written = 0;
    int m_last_percent = -1;
    std::chrono::steady_clock::time_point m_last_report{};
    std::optional<std::string> m_error;
};

constexpr auto log = &base::component_logger<"update.download">;

[[noreturn]] void fail(PartialFile& partial, const std::string& message, const std::string& detail) {
    partial.abandon();
    log()->debug("Download stopped: {}", detail);
    throw DownloadError(message);
}

} // namespace

fs::path partial_path(const fs::path& destination) {
    fs::path part = destination;
    part += ".part";
    return part;
}

void download_installer(platform::HttpClient& http, const DownloadRequest& request) {
    if (!is_allowed_update_address(request.url)) {
        log()->warn("Download refused (only https, or http to this machine): {}", request.url);
        throw DownloadError("Endereço de download recusado.");
    }
    const fs::path part = partial_path(request.destination);
    PartialFile partial(part, request);
    std::error_code ec;
    fs::remove(part, ec);
    if (!partial.open()) {
        throw DownloadError("Não consegui criar o arquivo de download (" + partial.error().value_or("?") + ").");
    }

    platform::HttpRequest get;
    get.method = "GET";
    get.url = request.url;
    get.headers = {{"User-Agent", "MURMO-App"}};
    get.connect_timeout = request.connect_timeout;
    get.read_timeout = request.read_timeout;
    get.timeout = std::chrono::milliseconds(0);
    get.max_response_bytes = std::numeric_limits<std::size_t>::max();
    get.on_response_start = [&partial](long status, const std::vector<platform::HttpHeader>& headers) {
        return partial.on_start(status, headers);
    };
    get.on_body = [&partial](std::string_view data) { return partial.on_body(data); };

    platform::HttpResponse response;
    try {
        response = send_to_allowed_addresses(http, get);
    } catch (const RefusedAddress& e) {
        log()->warn("Download redirect refused: {}", e.what());
        fail(partial, "Endereço de download recusado.", e.what());
    } catch (const platform::HttpError& e) {
        if (partial.status() != 0 && (partial.status() < 200 || partial.status() >= 300)) {
            fail(partial, "O servidor recusou o download (HTTP " + std::to_string(partial.status()) + ").", e.what());
        }
        if (partial.too_large()) fail(partial, "O arquivo baixado é maior que o publicado.", e.what());
        if (partial.error()) {
            fail(partial, "Não consegui gravar o arquivo de download (" + *partial.error() + ").", e.what());
        }
        switch (e.kind()) {
        case platform::HttpError::Kind::connect:
        case platform::HttpError::Kind::connect_timeout:
            fail(partial, "Não consegui conectar ao servidor de download.", e.what());
        case platform::HttpError::Kind::read_timeout:
            fail(partial, "O download parou de receber dados.", e.what());
        case platform::HttpError::Kind::cancelled:
            fail(partial, "Download cancelado.", e.what());
        case platform::HttpError::Kind::too_large:
        case platform::HttpError::Kind::other:
            break;
        }
        fail(partial, "O download foi interrompido antes do fim.", e.what());
    }
    if (response.status < 200 || response.status >= 300) {
        fail(partial, "O servidor recusou o download (HTTP " + std::to_string(response.status) + ").",
             "status " + std::to_string(response.status));
    }
    if (!partial.flush() || !partial.close()) {
        fail(partial, "Não consegui gravar o arquivo de download (" + partial.error().value_or("?") + ").",
             "write failed");
    }

    fs::remove(request.destination, ec);
    fs::rename(part, request.destination, ec);
    if (ec) {
        partial.abandon();
        throw DownloadError("Não consegui salvar o arquivo baixado (" + ec.message() + ").");
    }
}

} // namespace murmo::update
