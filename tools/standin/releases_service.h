#pragma once

// GitHub's releases as the application's update check and installer
// download meet them: the REST API's latest release and release list under
// /repos/{owner}/{repo}/releases, and the browser download address
// /{owner}/{repo}/releases/download/{tag}/{name}, which redirects to an
// object address under /_standin/releases/objects/ the way GitHub redirects
// to its object storage. Tests store the files (their bytes, or a path read
// at download time), describe the releases, and plan how the next object
// downloads arrive (chunked, throttled, cut short) through
// /_standin/releases/...
//
// An installer asset given "signed_with" (an Ed25519 private key in PEM)
// gets a companion asset right after it, named like it plus ".sig", holding
// the raw 64-byte signature of its file: the way a release is signed with a
// test's throw-away key. A ".sig" asset of any other bytes is given like
// any asset. A release's "html_url" and an asset's "browser_download_url"
// replace the addresses the API shows, and an asset's "redirect_to" is where
// its download address redirects instead of its object: what a hostile
// release server could answer.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "server.h"

namespace murmo::standin {

class ReleasesService : public Service {
public:
    // What GitHub allows an unauthenticated client in an hour.
    static constexpr int kHourlyRateLimit = 60;

    explicit ReleasesService(State& state);

    void install(httplib::Server& http) override;
    void reset_locked() override;

private:
    // A file that assets point at: bytes kept in memory, or a file on disk
    // read piece by piece whenever it is downloaded.
    struct StoredFile {
        std::string id;
        std::shared_ptr<const std::string> bytes;  // null for a file on disk
        std::filesystem::path path;
        std::uint64_t size = 0;
        std::string sha256;
    };
    struct Asset {
        std::int64_t id = 0;
        std::string name;
        std::optional<std::string> file;  // a stored file's id
        std::uint64_t size = 0;
        std::optional<std::string> digest;
        std::string content_type;
        std::string label;
        std::int64_t download_count = 0;
        // What a hostile or odd server answers instead: the address the API
        // shows, and where the download address redirects.
        std::optional<std::string> browser_download_url;
        std::optional<std::string> redirect_to;
    };
    struct Release {
        std::int64_t id = 0;
        std::string tag_name;
        std::optional<std::string> name;
        std::optional<std::string> body;
        bool draft = false;
        bool prerelease = false;
        std::string created_at;
        std::optional<std::string> published_at;  // none for a draft
        std::optional<std::string> html_url;      // instead of the tag's page
        std::vector<Asset> assets;
    };
    struct Repository {
        std::string owner;
        std::string name;
        std::vector<Release> releases;  // newest first
    };
    // How the next object downloads send their body.
    struct Delivery {
        bool chunked = false;
        std::uint64_t bytes_per_second = 0;  // 0: as fast as it goes
        std::optional<std::uint64_t> cut_after_bytes;
        int count = 1;  // -1: until cleared
    };
    // One object download on its way; defined with the service's code.
    class Transfer;
    // What one API request leaves of the hour's allowance.
    struct RateWindow {
        bool exceeded = false;
        int remaining = 0;
        std::int64_t reset = 0;
    };

    void latest(const httplib::Request& req, httplib::Response& res);
    void list(const httplib::Request& req, httplib::Response& res);
    void download(const httplib::Request& req, httplib::Response& res, bool latest_release);
    void object(const httplib::Request& req, httplib::Response& res);

    void control_file(const httplib::Request& req, httplib::Response& res);
    void control_file_from_path(const httplib::Request& req, httplib::Response& res);
    void control_repository(const httplib::Request& req, httplib::Response& res);
    void control_delivery(const httplib::Request& req, httplib::Response& res);
    void control_config(const httplib::Request& req, httplib::Response& res);
    void control_fault(const httplib::Request& req, httplib::Response& res);

    Json log_entry(const httplib::Request& req, const char* endpoint) const;
    // Applies a planned fault; true when it answered the request.
    bool apply_fault(const char* endpoint, httplib::Response& res);
    // Answers what GitHub answers before looking at an API request (no
    // User-Agent, the rate limit used up) and true; otherwise sets the
    // headers every API answer carries and false.
    bool refuse_api_request(const httplib::Request& req, httplib::Response& res);
    // Sends the stored file as the object download's body.
    void send_object(const StoredFile& file, const Delivery& delivery, httplib::Response& res);

    // With the state lock held.
    RateWindow count_api_request_locked();
    Repository* repository_locked(const std::string& owner, const std::string& name);
    Release parse_release_locked(const Json& value, const std::string& where);
    Asset parse_asset_locked(const Json& value, const std::string& where);
    // The ".sig" asset of `signed_asset`, by the key of `value`'s "signed_with".
    Asset signature_asset_locked(const Asset& signed_asset, const Json& value, const std::string& where);
    Json release_json(const std::string& base, const Repository& repository, const Release& release) const;
    Json asset_json(const std::string& base, const Repository& repository, const Release& release,
                    const Asset& asset) const;

    State& m_state;

    // Guarded by the state's mutex.
    std::map<std::string, StoredFile> m_files;          // by id
    std::map<std::string, Repository> m_repositories;   // by "owner/name" in lower case
    std::deque<Delivery> m_deliveries;                  // in the order planned
    std::optional<int> m_rate_limit;                    // requests left this hour; none: unlimited
    int m_rate_used = 0;
    std::int64_t m_rate_reset = 0;
    std::int64_t m_next_release_id = 0;
    std::int64_t m_next_asset_id = 0;
};

}  // namespace murmo::standin
