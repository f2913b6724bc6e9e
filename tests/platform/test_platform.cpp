#include "platform/atomic_file.h"
#include "platform/credential_store.h"
#include "platform/data_protection.h"
#include "platform/http_client.h"
#include "platform/launcher.h"
#include "platform/process.h"
#include "platform/quit_signals.h"
#include "platform/stderr_silencer.h"
#include "platform/loopback_http_server.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <chrono>
#include <functional>
#include <thread>
#include <condition_variable>
#include <mutex>
#include <sstream>
#include <system_error>

namespace murmo::platform {
namespace {

namespace fs = std::filesystem;

TEST(QuitSignalWatcherTest, ReportsSignalsOnItsThreadAndRestoresOnStop) {
    auto watcher = make_quit_signal_watcher();
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<int> seen;
    ASSERT_TRUE(watcher->start([&](int signal_number) {
        std::lock_guard lock(mutex);
        seen.push_back(signal_number);
        cv.notify_all();
    }));
    std::raise(SIGTERM);
    std::raise(SIGINT);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() == 2; }));
    }
    EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT}));

    watcher->stop();
    struct sigaction current {};
    ::sigaction(SIGTERM, nullptr, &current);
    EXPECT_EQ(current.sa_handler, SIG_DFL) << "stop gives the disposition back";
}

TEST(AtomicFileTest, ReplacesWholeAndCleansUpOnFailure) {
    test::TempDir tmp;
    const fs::path target = tmp / "config.json";
    test::write_file(target, "old");
    write_file_atomically(target, tmp / "config.tmp", "new content");
    EXPECT_EQ(test::read_file(target), "new content");
    EXPECT_FALSE(fs::exists(tmp / "config.tmp"));

    // A target that is a non-empty folder cannot be replaced: the old state
    // stays and no temporary file is left behind.
    fs::create_directories(tmp / "folder" / "inside");
    EXPECT_THROW(write_file_atomically(tmp / "folder", tmp / "folder.tmp", "x"), std::system_error);
    EXPECT_TRUE(fs::is_directory(tmp / "folder" / "inside"));
    EXPECT_FALSE(fs::exists(tmp / "folder.tmp"));
}

// Whatever was there before and whatever the umask, the replaced file is
// readable by its owner only.
TEST(AtomicFileTest, ResultIsOwnerOnly) {
    const auto mode = [](const fs::path& p) { return fs::symlink_status(p).permissions() & fs::perms::mask; };
    const fs::perms owner_rw = fs::perms::owner_read | fs::perms::owner_write;
    struct Case {
        const char* name;
        std::function<void(const test::TempDir&)> arrange;
    };
    const std::vector<Case> cases = {
        {"new file", [](const test::TempDir&) {}},
        {"wide target",
         [](const test::TempDir& tmp) {
             test::write_file(tmp / "config.json", "old");
             fs::permissions(tmp / "config.json", fs::perms::all);
         }},
        {"stale wide temporary",
         [](const test::TempDir& tmp) {
             test::write_file(tmp / "config.tmp", "half written by a killed run");
             fs::permissions(tmp / "config.tmp", fs::perms::all);
         }},
        {"temporary linked elsewhere",
         [](const test::TempDir& tmp) {
             test::write_file(tmp / "elsewhere", "not ours");
             fs::create_symlink(tmp / "elsewhere", tmp / "config.tmp");
         }},
    };
    const mode_t old_umask = ::umask(0);
    for (const auto& c : cases) {
        test::TempDir tmp;
        c.arrange(tmp);
        write_file_atomically(tmp / "config.json", tmp / "config.tmp", "new content");
        EXPECT_EQ(test::read_file(tmp / "config.json"), "new content") << c.name;
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(tmp / "config.json"))) << c.name;
        EXPECT_EQ(mode(tmp / "config.json"), owner_rw) << c.name;
        EXPECT_FALSE(fs::exists(fs::symlink_status(tmp / "config.tmp"))) << c.name;
        if (fs::exists(tmp / "elsewhere")) {
            EXPECT_EQ(test::read_file(tmp / "elsewhere"), "not ours") << c.name;
        }
    }
    ::umask(old_umask);
}

TEST(DataProtectionTest, IsWindowsOnlyAndSaysSo) {
    EXPECT_FALSE(dpapi_available());
    for (const auto& call : {std::function<void()>([] { protect_data("x"); }),
                             std::function<void()>([] { unprotect_data("x"); }),
                             std::function<void()>([] { make_data_protector()->protect("x", "MURMO/local_dek"); })}) {
        try {
            call();
            ADD_FAILURE() << "no error";
        } catch (const DpapiError& e) {
            EXPECT_STREQ(e.what(), "DPAPI is available only on Windows.");
        }
    }
}

TEST(NullCredentialStoreTest, RefusesEverything) {
    NullCredentialStore store;
    EXPECT_THROW(store.read("MURMO/session/access"), CredentialStoreError);
    EXPECT_THROW(store.write("MURMO/session/access", "t"), CredentialStoreError);
    EXPECT_THROW(store.remove("MURMO/session/access"), CredentialStoreError);
}

TEST(ProcessTest, ExecutablePathIsThisTest) {
    const auto exe = executable_path();
    ASSERT_TRUE(exe.has_value());
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename(), "platform_tests");
}

// PortAudio's host APIs write both through stdio and straight to the file
// descriptor; neither may reach the console, and whatever comes after the
// scope must.
TEST(StderrSilencerTest, DropsWhatItsScopeWritesAndGivesStandardErrorBack) {
    test::TempDir tmp;
    const fs::path captured = tmp / "stderr.txt";
    std::fflush(stderr);
    const int original = ::dup(STDERR_FILENO);
    ASSERT_GE(original, 0);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_GE(::dup2(file, STDERR_FILENO), 0);
    ::close(file);

    std::fputs("before\n", stderr);
    {
        StderrSilencer quiet;
        std::fputs("stdio inside\n", stderr);
        const char raw[] = "descriptor inside\n";
        EXPECT_EQ(::write(STDERR_FILENO, raw, sizeof raw - 1), static_cast<ssize_t>(sizeof raw - 1));
    }
    std::fputs("after\n", stderr);
    std::fflush(stderr);
    ::dup2(original, STDERR_FILENO);
    ::close(original);

    EXPECT_EQ(test::read_file(captured), "before\nafter\n");
}

// The desktop's handler gets the target as its only argument, in a session
// of its own, in the installer's folder, with none of our descriptors.
TEST(DesktopLauncherTest, HandsTargetsToXdgOpenDetached) {
    test::TempDir dir;
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path report = dir / "report.txt";
    test::write_file(bin / "xdg-open",
                     "#!/bin/sh\n"
                     "{ echo \"$PWD\"; echo \"$#:$1\"; ps -o sid= -p $$ | tr -d ' '; ls /proc/$$/fd | tr '\\n' ' '; } > \"" +
                         report.string() + ".tmp\"\nmv \"" + report.string() + ".tmp\" \"" + report.string() + "\"\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    test::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    const int open_fd = ::open("/dev/null", O_RDONLY);  // not close-on-exec
    const auto wait_report = [&] {
        for (int i = 0; i < 500 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const std::string text = test::read_file(report);
        fs::remove(report);
        return text;
    };

    const auto launcher = make_desktop_launcher();
    const fs::path package = dir / "up dates" / "murmo_9.9.9_amd64.deb";
    fs::create_directories(package.parent_path());
    ASSERT_TRUE(launcher->start_installer(package));
    const std::string installer = wait_report();
    std::istringstream lines(installer);
    std::string cwd, args, sid, fds;
    std::getline(lines, cwd);
    std::getline(lines, args);
    std::getline(lines, sid);
    std::getline(lines, fds);
    EXPECT_EQ(cwd, package.parent_path().string());
    EXPECT_EQ(args, "1:" + package.string());
    EXPECT_NE(sid, std::to_string(::getsid(0)));
    // Only the standard three below 10 (the shell keeps its script and the
    // saved standard output from 10 up).
    std::istringstream numbers(fds);
    for (int fd = 0; numbers >> fd;) EXPECT_TRUE(fd <= 2 || fd >= 10) << "descriptor " << fd << " was inherited";

    ASSERT_TRUE(launcher->open_url("https://example.test/a b?x=1&y=2"));
    EXPECT_NE(wait_report().find("1:https://example.test/a b?x=1&y=2"), std::string::npos);
    EXPECT_FALSE(launcher->open_url(""));
    ::close(open_fd);

    test::ScopedEnv no_handler("PATH", (dir / "empty").string());
    EXPECT_FALSE(launcher->open_url("https://example.test"));
    EXPECT_FALSE(launcher->start_installer(package));
}

// Every program started is reaped once it ends, and one that still runs does
// not hold up the launcher's end.
TEST(DesktopLauncherTest, ReapsItsProgramsAndEndsWithoutWaitingForThem) {
    test::TempDir dir;
    const fs::path bin = dir / "bin";
    fs::create_directories(bin);
    const fs::path noted = dir / "pid.txt";
    test::write_file(bin / "xdg-open", "#!/bin/sh\necho $$ > \"" + noted.string() + ".tmp\"\nmv \"" +
                                           noted.string() + ".tmp\" \"" + noted.string() +
                                           "\"\n[ \"$1\" = https://example.test/stay ] && exec sleep 30\nexit 0\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    test::ScopedEnv path("PATH", bin.string() + ":/usr/bin:/bin");
    const auto started_pid = [&] {
        for (int i = 0; i < 500 && !fs::exists(noted); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const pid_t pid = static_cast<pid_t>(std::stol(test::read_file(noted)));
        fs::remove(noted);
        return pid;
    };
    // Gone from /proc only once reaped: a zombie stays listed.
    const auto reaped = [](pid_t pid) {
        for (int i = 0; i < 500; ++i) {
            if (!fs::exists("/proc/" + std::to_string(pid))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };

    auto launcher = make_desktop_launcher();
    for (const char* url : {"https://example.test/one", "https://example.test/two"}) {
        ASSERT_TRUE(launcher->open_url(url));
        EXPECT_TRUE(reaped(started_pid())) << url << " was left a zombie";
    }

    ASSERT_TRUE(launcher->open_url("https://example.test/stay"));
    const pid_t staying = started_pid();
    const auto asked = std::chrono::steady_clock::now();
    launcher.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(2));
    // Still ours to reap: the launcher let go of it without waiting.
    ASSERT_EQ(::kill(staying, SIGKILL), 0);
    int status = 0;
    EXPECT_EQ(::waitpid(staying, &status, 0), staying);
}

// A keep-alive connection that the server closes after reading a request
// whole, without answering it: the server may have acted on it, so the
// transport sends it again on a fresh connection only when the request says
// that is harmless. Each request is first sent once successfully, which
// leaves the connection open for the second.
TEST(HttpClientTest, SendsARequestAgainAfterALostConnectionOnlyWhenReplaySafe) {
    using Reply = test::LoopbackHttpServer::Reply;
    const std::string big(300000, 'j');  // many reads of the body
    const auto make = [](std::string method, std::string body, bool replay_safe,
                            std::vector<MultipartPart> parts = {}) {
        HttpRequest r;
        r.method = std::move(method);
        r.headers = {{"Content-Type", "application/json"}};
        r.body = std::move(body);
        r.multipart = std::move(parts);
        r.replay_safe = replay_safe;
        r.connect_timeout = std::chrono::seconds(5);
        r.timeout = std::chrono::seconds(20);
        return r;
    };
    const std::vector<MultipartPart> parts = {{"file", std::string(70000, 'w'), "audio.wav", "audio/wav"},
                                              {"model", "whisper", std::nullopt, std::nullopt}};
    struct Case {
        const char* what;
        HttpRequest request;
        bool sent_again;
    };
    const Case cases[] = {
        {"POST", make("POST", R"({"event":"x"})", false), false},
        {"long POST", make("POST", big, false), false},
        {"PATCH", make("PATCH", R"({"a":1})", false), false},
        {"POST without a body", make("POST", "", false), false},
        {"multipart POST", make("POST", "", false, parts), false},
        {"POST marked replay-safe", make("POST", big, true), true},
        {"multipart POST marked replay-safe", make("POST", "", true, parts), true},
        {"GET", make("GET", "", false), true},
        {"HEAD", make("HEAD", "", false), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::LoopbackHttpServer server([](const test::LoopbackHttpServer::Request& r) {
            return r.index == 1 ? Reply::close : Reply::answer;
        });
        const auto client = make_http_client();
        HttpRequest request = c.request;
        request.url = server.url("/first");
        ASSERT_EQ(client->send(request).status, 200);
        request.url = server.url("/second");
        try {
            const HttpResponse response = client->send(request);
            EXPECT_TRUE(c.sent_again) << "answered without a second copy";
            EXPECT_EQ(response.status, 200);
        } catch (const HttpError& e) {
            EXPECT_FALSE(c.sent_again) << e.what();
            EXPECT_EQ(e.kind(), HttpError::Kind::other) << e.what();
        }
        EXPECT_FALSE(server.wait_for_requests(c.sent_again ? 4 : 3, std::chrono::milliseconds(200)));
        const auto seen = server.requests();
        if (seen.size() != (c.sent_again ? 3u : 2u)) {
            ADD_FAILURE() << "the server read " << seen.size() << " requests";
            continue;
        }
        for (const auto& r : seen) EXPECT_EQ(r.method, c.request.method);
        EXPECT_EQ(seen[1].target, "/second");
        for (std::size_t i = 0; i < seen.size(); ++i) {
            if (c.request.multipart.empty()) {
                EXPECT_EQ(seen[i].body, c.request.body) << "request " << i;
            } else {
                for (const auto& part : c.request.multipart) {
                    EXPECT_NE(seen[i].body.find(part.data), std::string::npos) << "request " << i << ": " << part.name;
                }
            }
        }
        if (c.sent_again) {
            EXPECT_EQ(seen[2].target, "/second");
            EXPECT_NE(seen[2].connection, seen[1].connection);
        }
    }
}

// A redirect that keeps the method asks for the body again: that is the
// server's answer, not a lost connection, so the body goes to the new
// address whether or not the request is replay-safe. A lost connection after
// the redirect is no such answer.
TEST(HttpClientTest, SendsTheBodyAgainForARedirectButNotForALostConnectionAfterIt) {
    using Reply = test::LoopbackHttpServer::Reply;
    for (const bool multipart : {false, true}) {
        for (const bool lost : {false, true}) {
            SCOPED_TRACE(std::string(multipart ? "multipart" : "plain body") + (lost ? ", connection lost" : ""));
            test::LoopbackHttpServer server([lost](const test::LoopbackHttpServer::Request& r) {
                if (r.target == "/old") return Reply::redirect;
                return lost ? Reply::close : Reply::answer;
            });
            const auto client = make_http_client();
            HttpRequest request;
            request.method = "POST";
            request.url = server.url("/old");
            request.follow_redirects = true;
            if (multipart) {
                request.multipart = {{"file", "RIFF-bytes", "audio.wav", "audio/wav"}};
            } else {
                request.body = R"({"ticket":1})";
            }
            if (lost) {
                EXPECT_THROW(client->send(request), HttpError);
            } else {
                EXPECT_EQ(client->send(request).status, 200);
            }
            const auto seen = server.requests();
            ASSERT_EQ(seen.size(), 2u);
            EXPECT_EQ(seen[1].target, "/moved");
            EXPECT_EQ(seen[1].connection, 0u) << "the redirect went out on the kept connection";
            EXPECT_NE(seen[1].body.find(multipart ? "RIFF-bytes" : R"({"ticket":1})"), std::string::npos);
        }
    }
}

} // namespace
} // namespace murmo::platform
