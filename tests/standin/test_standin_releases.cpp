// The stand-in's GitHub releases, spoken to over HTTP the way the
// application's release check and installer download speak to GitHub.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/standin.h"

namespace {

using murmo::test::sha256_hex;
using murmo::test::Standin;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kOwner = "murmo-app";
constexpr const char* kRepo = "murmo";
constexpr const char* kLatest = "/repos/murmo-app/murmo/releases/latest";
constexpr const char* kList = "/repos/murmo-app/murmo/releases";
constexpr const char* kUserAgent = "MURMO/1.4.0 (Linux)";
constexpr const char* kDebName = "MURMO Setup 1.2.0.deb";

const json kLatestNotFound = {{"message", "Not Found"},
                              {"documentation_url",
                               "https://docs.github.com/rest/releases/releases#get-the-latest-release"},
                              {"status", "404"}};
const json kRepositoryNotFound = {{"message", "Not Found"},
                                  {"documentation_url", "https://docs.github.com/rest/repos/repos#get-a-repository"},
                                  {"status", "404"}};

std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 engine(seed);
    std::string out(size, '\0');
    for (auto& c : out) c = static_cast<char>(engine() & 0xffU);
    return out;
}

httplib::Headers api_headers() {
    return {{"User-Agent", kUserAgent},
            {"Accept", "application/vnd.github+json"},
            {"X-GitHub-Api-Version", "2022-11-28"}};
}

// The whole answer, head and body, to a request written byte for byte: the
// only way to send one without a User-Agent, which httplib always adds.
std::string raw_exchange(int port, const std::string& request) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
        char buffer[4096];
        ssize_t got = 0;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return answer;
}

// What one download brought: the last answer's status and headers, the body
// bytes as they arrived, and how the transfer ended.
struct Download {
    int status = 0;
    httplib::Headers headers;
    std::string body;
    httplib::Error error = httplib::Error::Unknown;
    bool has_header(const char* name) const { return headers.find(name) != headers.end(); }
    std::string header(const char* name) const {
        const auto it = headers.find(name);
        return it == headers.end() ? "" : it->second;
    }
};

class StandinReleasesTest : public ::testing::Test {
protected:
    httplib::Client client() const {
        httplib::Client cli(m_server.releases_api_url());
        cli.set_read_timeout(30s);
        return cli;
    }
    httplib::Result api_get(const std::string& path) const { return client().Get(path.c_str(), api_headers()); }
    json api_json(const std::string& path) const {
        const auto res = api_get(path);
        if (!res || res->status != 200) return nullptr;
        return json::parse(res->body);
    }
    // The path of one of the stand-in's absolute addresses.
    std::string path_of(const std::string& url) const {
        const auto base = m_server.releases_api_url();
        return url.rfind(base, 0) == 0 ? url.substr(base.size()) : "<not on the stand-in: " + url + ">";
    }
    Download fetch(const std::string& url, bool follow = true, const httplib::Headers& headers = {}) const {
        auto cli = client();
        cli.set_follow_location(follow);
        Download out;
        const auto res = cli.Get(
            path_of(url).c_str(), headers,
            [&](const httplib::Response& head) {
                out.status = head.status;
                out.headers = head.headers;
                return true;
            },
            [&](const char* data, std::size_t size) {
                out.body.append(data, size);
                return true;
            });
        out.error = res.error();
        if (res) {
            out.status = res->status;
            out.headers = res->headers;
        }
        return out;
    }
    // Serves the bytes as the single asset of release v1.2.0; its download address.
    std::string publish(const std::string& bytes) {
        const auto file = m_server.add_release_file(bytes);
        const auto shown = m_server.set_releases(
            kOwner, kRepo, json::array({{{"tag_name", "v1.2.0"}, {"assets", {{{"name", kDebName}, {"file", file["id"]}}}}}}));
        return shown["releases"][0]["assets"][0]["browser_download_url"].get<std::string>();
    }

    Standin m_server;
};

// --- the API -------------------------------------------------------------------

TEST_F(StandinReleasesTest, LatestIsTheNewestFullReleaseInGitHubsShape) {
    const std::string deb = random_bytes(3000, 1);
    const auto file = m_server.add_release_file(deb);
    EXPECT_EQ(file["size"], deb.size());
    EXPECT_EQ(file["sha256"], sha256_hex(deb));
    const auto other_digest = "sha256:" + std::string(64, '0');
    m_server.set_releases(
        kOwner, kRepo,
        json::array({{{"tag_name", "v2.0.0"}, {"draft", true}},
                     {{"tag_name", "v1.3.0-rc.1"}, {"prerelease", true}},
                     {{"tag_name", "v1.2.0"},
                      {"name", "MURMO 1.2.0"},
                      {"body", "## Novidades\n- ditado mais rápido"},
                      {"published_at", "2026-01-02T03:04:05Z"},
                      {"assets",
                       {{{"name", kDebName}, {"file", file["id"]}, {"content_type", "application/vnd.debian.binary-package"}},
                        {{"name", "SHA256SUMS"}, {"size", 120}},
                        {{"name", "murmo.AppImage"}, {"file", file["id"]}, {"size", 5}, {"digest", other_digest}},
                        {{"name", "murmo.tar.gz"}, {"file", file["id"]}, {"digest", nullptr}}}}},
                     {{"tag_name", "v1.1.0"}}}));

    const auto res = api_get(kLatest);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(res->get_header_value("X-GitHub-Api-Version"), "2022-11-28");
    EXPECT_EQ(res->get_header_value("X-RateLimit-Limit"), "60");
    EXPECT_EQ(res->get_header_value("X-RateLimit-Remaining"), "59");
    EXPECT_NEAR(std::stod(res->get_header_value("X-RateLimit-Reset")),
                std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count() + 3600, 60);

    const auto release = json::parse(res->body);
    const auto base = m_server.releases_api_url();
    const auto api = base + "/repos/murmo-app/murmo/releases/" + std::to_string(release["id"].get<std::int64_t>());
    EXPECT_TRUE(release["id"].is_number_integer());
    EXPECT_EQ(release["tag_name"], "v1.2.0");
    EXPECT_EQ(release["name"], "MURMO 1.2.0");
    EXPECT_EQ(release["body"], "## Novidades\n- ditado mais rápido");
    EXPECT_EQ(release["draft"], false);
    EXPECT_EQ(release["prerelease"], false);
    EXPECT_EQ(release["published_at"], "2026-01-02T03:04:05Z");
    EXPECT_EQ(release["html_url"], base + "/murmo-app/murmo/releases/tag/v1.2.0");
    EXPECT_EQ(release["url"], api);
    EXPECT_EQ(release["assets_url"], api + "/assets");
    EXPECT_EQ(release["tarball_url"], base + "/repos/murmo-app/murmo/tarball/v1.2.0");
    EXPECT_TRUE(release["author"]["login"].is_string());
    EXPECT_TRUE(release["author"]["id"].is_number_integer());

    struct Expected {
        const char* name;
        std::uint64_t size;
        json digest;
        const char* content_type;
    };
    const std::vector<Expected> expected = {
        {kDebName, deb.size(), "sha256:" + sha256_hex(deb), "application/vnd.debian.binary-package"},
        {"SHA256SUMS", 120, nullptr, "application/octet-stream"},
        {"murmo.AppImage", 5, other_digest, "application/octet-stream"},
        {"murmo.tar.gz", deb.size(), nullptr, "application/octet-stream"},
    };
    const auto& assets = release["assets"];
    ASSERT_EQ(assets.size(), expected.size());
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const auto& asset = assets[i];
        EXPECT_EQ(asset["name"], expected[i].name);
        EXPECT_EQ(asset["size"], expected[i].size);
        EXPECT_EQ(asset["digest"], expected[i].digest);
        EXPECT_EQ(asset["content_type"], expected[i].content_type);
        EXPECT_EQ(asset["state"], "uploaded");
        EXPECT_EQ(asset["download_count"], 0);
        ASSERT_TRUE(asset["id"].is_number_integer());
        ids.push_back(asset["id"].get<std::int64_t>());
        EXPECT_EQ(asset["url"], base + "/repos/murmo-app/murmo/releases/assets/" + std::to_string(ids.back()));
    }
    EXPECT_EQ(assets[0]["browser_download_url"],
              base + "/murmo-app/murmo/releases/download/v1.2.0/MURMO%20Setup%201.2.0.deb");
    EXPECT_NE(ids[0], ids[1]);

    // Owner and repository names are not case sensitive; the addresses keep
    // the names as registered.
    EXPECT_EQ(api_json("/repos/MURMO-App/Murmo/releases/latest"), release);

    // Over TLS the addresses are https ones.
    const auto https = m_server.https_base_url();
    httplib::SSLClient tls("127.0.0.1", std::stoi(https.substr(https.rfind(':') + 1)));
    tls.enable_server_certificate_verification(false);
    const auto secure = tls.Get(kLatest, api_headers());
    ASSERT_TRUE(secure);
    EXPECT_EQ(json::parse(secure->body)["html_url"], https + "/murmo-app/murmo/releases/tag/v1.2.0");
}

TEST_F(StandinReleasesTest, WithoutAFullReleaseOrRepositoryTheApiAnswersNotFound) {
    m_server.set_releases(kOwner, kRepo,
                          json::array({{{"tag_name", "v2.0.0"}, {"draft", true}},
                                       {{"tag_name", "v1.3.0-rc.1"}, {"prerelease", true}}}));
    m_server.set_releases(kOwner, "empty", json::array());
    struct Case {
        std::string path;
        int status;
        json body;
    };
    const std::vector<Case> cases = {
        {kLatest, 404, kLatestNotFound},
        {"/repos/murmo-app/empty/releases/latest", 404, kLatestNotFound},
        {"/repos/murmo-app/nowhere/releases/latest", 404, kRepositoryNotFound},
        {"/repos/murmo-app/nowhere/releases", 404, kRepositoryNotFound},
        {"/repos/murmo-app/empty/releases", 200, json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const auto res = api_get(c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json; charset=utf-8");
        EXPECT_EQ(json::parse(res->body), c.body);
    }
}

TEST_F(StandinReleasesTest, ListPagesLikeGitHub) {
    json releases = json::array({{{"tag_name", "v5"}, {"draft", true}}});
    for (const char* tag : {"v4", "v3", "v2", "v1"}) releases.push_back({{"tag_name", tag}});
    m_server.set_releases(kOwner, kRepo, releases);
    const auto link = [&](int per_page, int page, const char* rel) {
        return "<" + m_server.releases_api_url() + kList + "?per_page=" + std::to_string(per_page) +
               "&page=" + std::to_string(page) + ">; rel=\"" + rel + "\"";
    };
    struct Case {
        std::string query;
        std::vector<std::string> tags;
        std::string link;  // empty: no Link header
    };
    const std::vector<Case> cases = {
        {"", {"v5", "v4", "v3", "v2", "v1"}, ""},
        {"?per_page=2", {"v5", "v4"}, link(2, 2, "next") + ", " + link(2, 3, "last")},
        {"?per_page=2&page=2", {"v3", "v2"},
         link(2, 1, "prev") + ", " + link(2, 3, "next") + ", " + link(2, 3, "last") + ", " + link(2, 1, "first")},
        {"?per_page=2&page=3", {"v1"}, link(2, 2, "prev") + ", " + link(2, 1, "first")},
        {"?per_page=2&page=9", {}, link(2, 8, "prev") + ", " + link(2, 1, "first")},
        {"?per_page=500", {"v5", "v4", "v3", "v2", "v1"}, ""},
        {"?per_page=abc&page=0", {"v5", "v4", "v3", "v2", "v1"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        const auto res = api_get(kList + c.query);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        std::vector<std::string> tags;
        for (const auto& release : json::parse(res->body)) tags.push_back(release["tag_name"].get<std::string>());
        EXPECT_EQ(tags, c.tags);
        EXPECT_EQ(res->get_header_value("Link"), c.link);
    }
    const auto drafts = api_json(kList);
    ASSERT_FALSE(drafts.empty());
    EXPECT_EQ(drafts[0]["draft"], true);
    EXPECT_EQ(drafts[0]["published_at"], nullptr);
    EXPECT_EQ(drafts[1]["draft"], false);
    EXPECT_TRUE(std::regex_match(drafts[1]["published_at"].get<std::string>(),
                                 std::regex(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)")));
}

TEST_F(StandinReleasesTest, RequestsWithoutUserAgentAreForbidden) {
    m_server.set_releases(kOwner, kRepo, json::array({{{"tag_name", "v1"}}}));
    const auto host = "Host: 127.0.0.1:" + std::to_string(m_server.port()) + "\r\n";
    for (const std::string agent : {"", "User-Agent: \r\n"}) {
        for (const char* path : {kLatest, kList}) {
            SCOPED_TRACE(std::string(path) + (agent.empty() ? " without the header" : " with it empty"));
            const auto answer = raw_exchange(m_server.port(), std::string("GET ") + path + " HTTP/1.1\r\n" + host +
                                                                  agent + "Connection: close\r\n\r\n");
            EXPECT_EQ(answer.rfind("HTTP/1.1 403 Forbidden\r\n", 0), 0U) << answer;
            EXPECT_NE(answer.find("\r\n\r\nRequest forbidden by administrative rules. Please make sure your request "
                                  "has a User-Agent header"),
                      std::string::npos)
                << answer;
        }
    }
    // Refused before they count against the rate limit.
    const auto res = api_get(kLatest);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->get_header_value("X-RateLimit-Remaining"), "59");
    const auto log = m_server.releases_requests();
    ASSERT_EQ(log.size(), 5U);
    EXPECT_EQ(log[0]["user_agent"], nullptr);
    EXPECT_EQ(log[0]["status"], 403);
    EXPECT_EQ(log[4]["user_agent"], kUserAgent);
    EXPECT_EQ(log[4]["accept"], "application/vnd.github+json");
}

TEST_F(StandinReleasesTest, RateLimitCountsDownAndRefusesOnceUsedUp) {
    m_server.set_releases(kOwner, kRepo, json::array({{{"tag_name", "v1"}}}));
    const auto remaining_after = [&](const std::string& path, int status) {
        const auto res = api_get(path);
        if (!res) return std::string("<failed>");
        EXPECT_EQ(res->status, status) << path;
        return res->get_header_value("X-RateLimit-Remaining");
    };
    EXPECT_EQ(remaining_after(kLatest, 200), "59");
    EXPECT_EQ(remaining_after(kList, 200), "58");
    EXPECT_EQ(remaining_after("/repos/murmo-app/nowhere/releases", 404), "57");

    m_server.set_releases_config({{"rate_limit", 2}});
    EXPECT_EQ(remaining_after(kLatest, 200), "1");
    EXPECT_EQ(remaining_after(kList, 200), "0");
    const auto refused = api_get(kLatest);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
    EXPECT_EQ(refused->get_header_value("X-RateLimit-Remaining"), "0");
    EXPECT_EQ(refused->get_header_value("X-RateLimit-Limit"), "60");
    const auto body = json::parse(refused->body);
    EXPECT_EQ(body["message"].get<std::string>().rfind("API rate limit exceeded for 127.0.0.1.", 0), 0U) << body;
    EXPECT_EQ(body["documentation_url"], "https://docs.github.com/rest/overview/resources-in-the-rest-api#rate-limiting");

    m_server.set_releases_config({{"rate_limit", nullptr}});
    EXPECT_EQ(remaining_after(kLatest, 200), "59");
}

// --- downloads -----------------------------------------------------------------

TEST_F(StandinReleasesTest, DownloadRedirectsToTheObjectWithTheAssetsBytes) {
    const std::string deb = random_bytes(std::size_t{1} << 20, 2);
    const auto url = publish(deb);

    // httplib hands a Location header over decoded, so the addresses are
    // read off the wire.
    const auto redirect_of = [&](const std::string& target) {
        const auto answer = raw_exchange(m_server.port(), "GET " + path_of(target) + " HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                              std::to_string(m_server.port()) +
                                                              "\r\nConnection: close\r\n\r\n");
        EXPECT_EQ(answer.rfind("HTTP/1.1 302 Found\r\n", 0), 0U) << answer;
        const auto start = answer.find("\r\nLocation: ");
        if (start == std::string::npos) return std::string("<no Location>");
        const auto from = start + std::string_view("\r\nLocation: ").size();
        return answer.substr(from, answer.find("\r\n", from) - from);
    };
    const auto location = redirect_of(url);
    EXPECT_EQ(location.rfind(m_server.releases_api_url() + "/_standin/releases/objects/", 0), 0U) << location;

    const auto got = fetch(url, true);
    EXPECT_EQ(got.error, httplib::Error::Success);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.header("Content-Type"), "application/octet-stream");
    EXPECT_EQ(got.header("Content-Length"), std::to_string(deb.size()));
    EXPECT_EQ(got.header("Content-Disposition"), "attachment; filename=\"MURMO Setup 1.2.0.deb\"");
    EXPECT_EQ(got.body.size(), deb.size());
    EXPECT_EQ(sha256_hex(got.body), sha256_hex(deb));

    // Every redirect counts as a download.
    EXPECT_EQ(api_json(kLatest)["assets"][0]["download_count"], 2);

    // The latest release's address leads to the tagged one.
    EXPECT_EQ(redirect_of(m_server.releases_api_url() + "/murmo-app/murmo/releases/latest/download/" +
                          "MURMO%20Setup%201.2.0.deb"),
              url);

    const auto log = m_server.releases_requests();
    std::vector<std::string> endpoints;
    for (const auto& entry : log) endpoints.push_back(entry["endpoint"].get<std::string>());
    EXPECT_EQ(endpoints, (std::vector<std::string>{"download", "download", "object", "latest", "download"}));
    EXPECT_EQ(log[0]["path"], "/murmo-app/murmo/releases/download/v1.2.0/MURMO Setup 1.2.0.deb");
    EXPECT_EQ(log[2]["query"]["response-content-type"], "application/octet-stream");
}

TEST_F(StandinReleasesTest, DownloadsThatLeadNowhereAnswerNotFound) {
    const auto file = m_server.add_release_file("x");
    m_server.set_releases(kOwner, kRepo,
                          json::array({{{"tag_name", "v2.0.0"}, {"draft", true}, {"assets", {{{"name", "a.deb"}, {"file", file["id"]}}}}},
                                       {{"tag_name", "v1.0.0"}, {"assets", {{{"name", "no-file.deb"}}}}}}));
    const auto base = m_server.releases_api_url();
    for (const std::string path : {"/murmo-app/murmo/releases/download/v1.0.0/other.deb",
                                   "/murmo-app/murmo/releases/download/v1.0.0/no-file.deb",
                                   "/murmo-app/murmo/releases/download/v9.9.9/a.deb",
                                   "/murmo-app/murmo/releases/download/v2.0.0/a.deb",
                                   "/murmo-app/nowhere/releases/download/v1.0.0/a.deb",
                                   "/_standin/releases/objects/0123456789abcdef01234567"}) {
        SCOPED_TRACE(path);
        const auto got = fetch(base + path, false);
        EXPECT_EQ(got.status, 404);
        EXPECT_EQ(got.body, "Not Found");
    }
}

TEST_F(StandinReleasesTest, DeliveryPlansShapeTheNextObjectDownloads) {
    const std::string deb = random_bytes(200000, 3);
    const auto url = publish(deb);
    struct Case {
        const char* name;
        json plan;
        int downloads_affected;
        bool chunked;
        std::optional<std::size_t> cut_at;
    };
    const std::vector<Case> cases = {
        {"chunked", {{"chunked", true}}, 1, true, std::nullopt},
        {"cut short", {{"cut_after_bytes", 4096}}, 1, false, 4096},
        {"cut before any byte", {{"cut_after_bytes", 0}}, 1, false, 0},
        {"chunked and cut short", {{"chunked", true}, {"cut_after_bytes", 70000}}, 1, true, 70000},
        {"twice", {{"cut_after_bytes", 10}, {"count", 2}}, 2, false, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_server.set_release_delivery(c.plan);
        for (int i = 0; i <= c.downloads_affected; ++i) {
            const bool planned = i < c.downloads_affected;
            SCOPED_TRACE(planned ? "planned" : "after the plan");
            const auto got = fetch(url);
            EXPECT_EQ(got.status, 200);
            if (planned && c.cut_at) {
                EXPECT_NE(got.error, httplib::Error::Success);
                EXPECT_EQ(got.body, deb.substr(0, *c.cut_at));
            } else {
                EXPECT_EQ(got.error, httplib::Error::Success);
                EXPECT_EQ(got.body, deb);
            }
            const bool chunked = planned && c.chunked;
            EXPECT_EQ(got.header("Content-Length"), chunked ? "" : std::to_string(deb.size()));
            EXPECT_EQ(got.has_header("Content-Length"), !chunked);
            EXPECT_EQ(got.header("Transfer-Encoding"), chunked ? "chunked" : "");
        }
    }

    // Until cleared.
    m_server.set_release_delivery({{"cut_after_bytes", 1}, {"count", -1}});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(fetch(url).body.size(), 1U);
    m_server.clear_release_delivery();
    EXPECT_EQ(fetch(url).body, deb);
}

TEST_F(StandinReleasesTest, ThrottledDownloadTakesAsLongAsItsRate) {
    const std::string deb = random_bytes(256 * 1024, 4);
    const auto url = publish(deb);
    m_server.set_release_delivery({{"bytes_per_second", 512 * 1024}});
    const auto start = std::chrono::steady_clock::now();
    const auto got = fetch(url);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(got.error, httplib::Error::Success);
    EXPECT_EQ(got.body, deb);
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 5s);
}

TEST(StandinReleasesProcess, StoppingCutsAThrottledDownloadShort) {
    Standin server;
    const auto file = server.add_release_file(random_bytes(1 << 20, 5));
    server.set_releases(kOwner, kRepo,
                        json::array({{{"tag_name", "v1"}, {"assets", {{{"name", "big.deb"}, {"file", file["id"]}}}}}}));
    server.set_release_delivery({{"bytes_per_second", 1024}});
    std::thread downloading([&] {
        httplib::Client cli(server.releases_api_url());
        cli.set_follow_location(true);
        cli.set_read_timeout(30s);
        cli.Get("/murmo-app/murmo/releases/download/v1/big.deb");
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (server.releases_requests().size() < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(server.stop(), 0) << "had to be killed";
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
    downloading.join();
}

TEST_F(StandinReleasesTest, AFileOnDiskIsServedAsItIs) {
    const auto path = std::filesystem::temp_directory_path() / ("murmo-standin-release-" + std::to_string(::getpid()));
    const std::string bytes = random_bytes((std::size_t{3} << 20) + 5, 6);
    std::ofstream(path, std::ios::binary) << bytes;
    const auto file = m_server.add_release_file_from_path(path.string());
    EXPECT_EQ(file["size"], bytes.size());
    EXPECT_EQ(file["sha256"], sha256_hex(bytes));

    m_server.set_releases(kOwner, kRepo,
                          json::array({{{"tag_name", "v1"}, {"assets", {{{"name", "murmo.deb"}, {"file", file["id"]}}}}}}));
    const auto url = m_server.releases_api_url() + "/murmo-app/murmo/releases/download/v1/murmo.deb";
    const auto whole = fetch(url);
    EXPECT_EQ(whole.error, httplib::Error::Success);
    EXPECT_EQ(whole.body, bytes);
    // A resumed download asks for the rest.
    const auto rest = fetch(url, true, {{"Range", "bytes=3000000-"}});
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(rest.body, bytes.substr(3000000));
    std::filesystem::remove(path);

    try {
        m_server.add_release_file_from_path(path.string());
        ADD_FAILURE() << "a missing file was accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("status 400"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find(path.string()), std::string::npos) << e.what();
    }
}

// --- faults, reset and control ---------------------------------------------------

TEST_F(StandinReleasesTest, FaultsAnswerTheirEndpointFirst) {
    const std::string deb = random_bytes(100000, 7);
    const auto url = publish(deb);
    m_server.add_releases_fault({{"endpoint", "latest"}, {"status", 503}, {"message", "Service Unavailable"}});
    const auto faulted = api_get(kLatest);
    ASSERT_TRUE(faulted);
    EXPECT_EQ(faulted->status, 503);
    EXPECT_EQ(json::parse(faulted->body)["message"], "Service Unavailable");
    EXPECT_EQ(api_get(kList)->status, 200);
    EXPECT_EQ(api_get(kLatest)->status, 200);

    m_server.add_releases_fault({{"endpoint", "object"}, {"kind", "close"}, {"count", -1}});
    EXPECT_NE(fetch(url).error, httplib::Error::Success);
    m_server.clear_releases_faults();
    EXPECT_EQ(fetch(url).body, deb);
}

TEST_F(StandinReleasesTest, ResetForgetsRepositoriesFilesPlansAndLimits) {
    const std::string deb = random_bytes(5000, 8);
    const auto url = publish(deb);
    const auto old_object = fetch(url, false).header("Location");
    m_server.set_release_delivery({{"cut_after_bytes", 1}, {"count", -1}});
    m_server.set_releases_config({{"rate_limit", 0}});
    m_server.add_releases_fault({{"endpoint", "list"}, {"status", 500}, {"count", -1}});

    m_server.reset();
    EXPECT_EQ(m_server.releases_requests(), json::array());
    const auto latest = api_get(kLatest);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->status, 404);
    EXPECT_EQ(json::parse(latest->body), kRepositoryNotFound);
    EXPECT_EQ(api_get(kList)->status, 404);
    EXPECT_EQ(fetch(url, false).status, 404);
    EXPECT_EQ(fetch(old_object, false).status, 404);
    const auto again = fetch(publish(deb));
    EXPECT_EQ(again.error, httplib::Error::Success);
    EXPECT_EQ(again.body, deb);
    EXPECT_EQ(api_json(kLatest)["assets"][0]["download_count"], 1);
}

TEST_F(StandinReleasesTest, ControlRefusesMalformedSettingsNamingTheMember) {
    const auto file = m_server.add_release_file("x");
    const auto releases = [&](json items) { m_server.set_releases(kOwner, kRepo, items); };
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"releases[0].tag_name", [&] { releases({{{"name", "sem tag"}}}); }},
        {"releases[1].tag_name", [&] { releases({{{"tag_name", "v1"}}, {{"tag_name", "v1"}}}); }},
        {"releases[0].draft", [&] { releases({{{"tag_name", "v1"}, {"draft", "yes"}}}); }},
        {"releases[0].published_at", [&] { releases({{{"tag_name", "v1"}, {"published_at", "2026-01-02"}}}); }},
        {"releases[0].published_at", [&] {
             releases({{{"tag_name", "v1"}, {"draft", true}, {"published_at", "2026-01-02T03:04:05Z"}}});
         }},
        {"releases[0].tagname", [&] { releases({{{"tagname", "v1"}}}); }},
        {"releases[0].assets", [&] { releases({{{"tag_name", "v1"}, {"assets", "a.deb"}}}); }},
        {"releases[0].assets[0].name", [&] { releases({{{"tag_name", "v1"}, {"assets", {{{"file", file["id"]}}}}}}); }},
        {"releases[0].assets[1].name", [&] {
             releases({{{"tag_name", "v1"}, {"assets", {{{"name", "a"}}, {{"name", "a"}}}}}});
         }},
        {"releases[0].assets[0].file", [&] {
             releases({{{"tag_name", "v1"}, {"assets", {{{"name", "a"}, {"file", "nope"}}}}}});
         }},
        {"releases[0].assets[0].size", [&] {
             releases({{{"tag_name", "v1"}, {"assets", {{{"name", "a"}, {"size", -1}}}}}});
         }},
        {"releases[0].assets[0].digest", [&] {
             releases({{{"tag_name", "v1"}, {"assets", {{{"name", "a"}, {"digest", 5}}}}}});
         }},
        {"count", [&] { m_server.set_release_delivery({{"count", 0}}); }},
        {"bytes_per_second", [&] { m_server.set_release_delivery({{"bytes_per_second", -5}}); }},
        {"cut_after", [&] { m_server.set_release_delivery({{"cut_after", 10}}); }},
        {"rate_limit", [&] { m_server.set_releases_config({{"rate_limit", "10"}}); }},
        {"rate_limit", [&] { m_server.set_releases_config({{"rate_limit", 61}}); }},
        {"path", [&] { m_server.add_release_file_from_path("relative/file.deb"); }},
        {"endpoint", [&] { m_server.add_releases_fault({{"endpoint", "assets"}}); }},
    };
    for (const auto& [member, call] : cases) {
        SCOPED_TRACE(member);
        try {
            call();
            ADD_FAILURE() << "accepted";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("status 400"), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find("`" + member), std::string::npos) << e.what();
        }
    }
    // Nothing of a refused description is kept.
    EXPECT_EQ(api_get(kLatest)->status, 404);
}

}  // namespace
