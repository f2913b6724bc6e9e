// The desktop notifier of Linux against a real notification server on the
// private session bus of the test desktop (tests/tray/notification_server).
#include "platform/notifications.h"

#include "platform/env.h"
#include "ui/tray/notification_server_client.h"

#include <QCoreApplication>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <unistd.h>

#include <optional>

namespace murmo::test {
namespace {

using namespace std::chrono_literals;
using platform::NotifyOutcome;

// What one callback delivered, copied so that the test can read it after the callback has
// returned. The tests hold it in an optional, which keeps "not answered yet" apart from every real
// outcome.
struct Answer {
    NotifyOutcome outcome;
    std::string details;
};

// Runs the notifier inside this process, so its calls reach the server under getpid(), the key the
// tests pass to calls_from() and wait_for_calls().
class DesktopNotifierTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // QCoreApplication keeps referring to argc and argv for its whole life, so they are static
        // rather than locals of this function.
        static int argc = 1;
        static char name[] = "notification_tests";
        static char* argv[] = {name, nullptr};
        // Qt allows one application object per process, so an existing one is reused. It is not
        // deleted here and stays for later suites.
        if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
    }

    void SetUp() override {
        // A skip in SetUp() also keeps the test body from running, so without the variable no
        // server is started.
        if (!platform::get_env("MURMO_REQUIRE_DESKTOP")) GTEST_SKIP() << "needs the test desktop's session bus";
    }

    // The icon path holds a space and a non-ASCII letter on purpose: as a file URL they must
    // arrive percent-encoded, the space as %20 and í as its UTF-8 bytes %C3%AD.
    static platform::DesktopNotification notification() {
        platform::DesktopNotification n;
        n.app_name = "MURMO";
        n.title = "MURMO Ativo";
        n.body = "Pressione ctrl+shift para ditar";
        n.icon = "/opt/murmo dir/assets/ícone.png";
        return n;
    }
};

TEST_F(DesktopNotifierTest, ANotificationReachesTheServerWithEveryField) {
    TestNotificationServer server;
    ASSERT_TRUE(server.ready());
    const auto notifier = platform::make_desktop_notifier();
    ASSERT_TRUE(notifier->available());

    std::optional<Answer> answer;
    notifier->notify(notification(), [&](NotifyOutcome outcome, const std::string& details) {
        answer = Answer{outcome, details};
    });
    EXPECT_FALSE(answer.has_value());  // answered later, never inside the call
    ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
    EXPECT_EQ(answer->outcome, NotifyOutcome::shown);
    EXPECT_EQ(answer->details, "");

    // The callback and the server's report travel separately, the answer over the bus and the
    // report through the server's standard output, so having the answer does not mean the NOTIFY
    // line has been read.
    ASSERT_TRUE(server.wait_for_calls(::getpid(), 1));
    const QJsonObject call = server.calls_from(::getpid()).at(0);
    EXPECT_EQ(call.value(QStringLiteral("app_name")).toString(), QStringLiteral("MURMO"));
    EXPECT_EQ(call.value(QStringLiteral("replaces_id")).toInteger(), 0);
    EXPECT_EQ(call.value(QStringLiteral("app_icon")).toString(),
              QStringLiteral("file:///opt/murmo%20dir/assets/%C3%ADcone.png"));
    EXPECT_EQ(call.value(QStringLiteral("summary")).toString(), QStringLiteral("MURMO Ativo"));
    EXPECT_EQ(call.value(QStringLiteral("body")).toString(), QStringLiteral("Pressione ctrl+shift para ditar"));
    EXPECT_TRUE(call.value(QStringLiteral("actions")).toArray().isEmpty());
    EXPECT_TRUE(call.value(QStringLiteral("hints")).toArray().isEmpty());
    EXPECT_EQ(call.value(QStringLiteral("expire_timeout")).toInt(), -1);  // the server's default
}

// Runs the same notification against no server, a refusing one and a willing one. The notifier
// must report itself available in all three, as only the answer to a call tells them apart.
TEST_F(DesktopNotifierTest, TheOutcomeTellsAMissingServerFromARefusingOne) {
    struct Case {
        const char* name;
        std::optional<bool> server;  // none, or whether it refuses
        NotifyOutcome outcome;
        const char* details;
    };
    // The details are expected beginnings. The text after "ServiceUnknown: " comes from the bus
    // and is left open, while a refusal carries the server's own error name and message.
    const std::vector<Case> cases = {
        {"no server", std::nullopt, NotifyOutcome::no_server, "org.freedesktop.DBus.Error.ServiceUnknown: "},
        {"a refusing server", true, NotifyOutcome::failed,
         "org.freedesktop.DBus.Error.Failed: refused by the test server"},
        {"a willing server", false, NotifyOutcome::shown, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one round only: its destructor kills the process and waits for it, which frees
        // the bus name. A server left over would make the next one report TAKEN and end, and
        // ready() would then be false.
        std::optional<TestNotificationServer> server;
        if (c.server) {
            server.emplace(*c.server);
            ASSERT_TRUE(server->ready());
        }
        const auto notifier = platform::make_desktop_notifier();
        // A session bus is there either way.
        EXPECT_TRUE(notifier->available());
        std::optional<Answer> answer;
        notifier->notify(notification(), [&](NotifyOutcome outcome, const std::string& details) {
            answer = Answer{outcome, details};
        });
        ASSERT_TRUE(pump_until([&] { return answer.has_value(); }));
        EXPECT_EQ(answer->outcome, c.outcome);
        // rfind with position 0 can match only at the start, so this is a prefix test. The empty
        // text of the willing server matches any details; the test of the full call above checks
        // that they are empty.
        EXPECT_EQ(answer->details.rfind(c.details, 0), 0U) << answer->details;
    }
}

// Bodies carry outside texts (a server's message, a release's name): a
// server that reads markup gets them escaped, any other gets them as they are;
// the summary is plain text for every server.
TEST_F(DesktopNotifierTest, AnOutsideTextReachesTheServerAsText) {
    // Holds all of <, >, & and double quotes, so each escape shows in the expected markup body:
    // <h1> becomes &lt;h1&gt; and src=" becomes src=&quot;.
    const std::string outside = "<h1>v9</h1> <img src=\"file:///etc/passwd\"> & <a href=\"x\">aqui</a>";
    struct Case {
        const char* name;
        bool markup;
        QString body;
    };
    const std::vector<Case> cases = {
        {"a server that reads markup", true,
         QStringLiteral("&lt;h1&gt;v9&lt;/h1&gt; &lt;img src=&quot;file:///etc/passwd&quot;&gt; &amp; "
                        "&lt;a href=&quot;x&quot;&gt;aqui&lt;/a&gt;")},
        {"a plain-text server", false, QString::fromStdString(outside)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server each round starts with no recorded calls, so the two awaited below belong
        // to this case.
        TestNotificationServer server(false, c.markup);
        ASSERT_TRUE(server.ready());
        const auto notifier = platform::make_desktop_notifier();
        auto n = notification();
        n.title = "Atualização <b>obrigatória</b>";
        n.body = outside;
        int shown = 0;
        // Two in a row: the second goes out on the capabilities kept from the first.
        for (int i = 0; i < 2; ++i) {
            notifier->notify(n, [&](NotifyOutcome outcome, const std::string&) {
                if (outcome == NotifyOutcome::shown) ++shown;
            });
        }
        // The server reports a call before it returns the id, so two reported calls may still have
        // answers on their way. The second wait covers those, and it also keeps the callbacks from
        // outliving the counter they refer to.
        ASSERT_TRUE(server.wait_for_calls(::getpid(), 2));
        ASSERT_TRUE(pump_until([&] { return shown == 2; }));
        for (const QJsonObject& call : server.calls_from(::getpid())) {
            EXPECT_EQ(call.value(QStringLiteral("body")).toString(), c.body);
            EXPECT_EQ(call.value(QStringLiteral("summary")).toString(), QStringLiteral("Atualização <b>obrigatória</b>"));
        }
    }
}

// Covers both stages at which an answer can be pending. The counter is declared outside the
// blocks, so a callback that came too late would still have a valid place to be counted.
TEST_F(DesktopNotifierTest, ANotifierDestroyedBeforeTheAnswerCallsNothing) {
    TestNotificationServer server;
    ASSERT_TRUE(server.ready());
    int answers = 0;
    {
        // Destroyed while the server's capabilities are asked for.
        const auto notifier = platform::make_desktop_notifier();
        notifier->notify(notification(), [&](NotifyOutcome, const std::string&) { ++answers; });
    }
    // A late reply could only be delivered by a running event loop, so the loop runs on for a
    // while before the count is checked.
    pump_for(300ms);
    EXPECT_EQ(answers, 0);
    {
        // Destroyed while the notification itself waits for its answer.
        const auto notifier = platform::make_desktop_notifier();
        bool first = false;
        notifier->notify(notification(), [&](NotifyOutcome, const std::string&) { first = true; });
        // Once the first notification is answered the capabilities are known, so the next notify()
        // has only its own answer to wait for when the block ends.
        ASSERT_TRUE(pump_until([&] { return first; }));
        notifier->notify(notification(), [&](NotifyOutcome, const std::string&) { ++answers; });
    }
    // Shows that the abandoned notification did go out next to the answered one, so the zero below
    // means a dropped answer and not an unsent call.
    ASSERT_TRUE(server.wait_for_calls(::getpid(), 2));
    pump_for(300ms);
    EXPECT_EQ(answers, 0);
}

} // namespace
} // namespace murmo::test
