// The test harness running the collection loop under a display: the events
// of live captures reach GET /events. A provider without its key pauses
// tracking (a transient failure, no alert); the status command tells; an
// answer after the settings are put right ends the failure and resumes.
// The program's own headers before Xlib, whose macros (None, Status...) clash with their names.
#include "support/fake_http_server.hpp"
#include "support/harness_process.hpp"
#include "support/test_support.hpp"
#include "util/json.hpp"

#include "x11_test_support.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

using namespace std::chrono_literals;

const std::string kVerdict = util::json::dump_compact(util::json::Value{{"category", "relevant"},
                                                                        {"relevance_score", 75},
                                                                        {"reason", "Budget work"},
                                                                        {"activity_label", "Budget"},
                                                                        {"human_signal", "typing"},
                                                                        {"human_confidence", 60}});

// An open GET /events of the harness, read as it arrives.
class EventStream {
public:
    EventStream(int port, const std::string& token) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
        timeval patience{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
        const std::string req = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Harness-Token: " + token + "\r\n\r\n";
        (void)!::write(fd_, req.data(), req.size());
    }
    ~EventStream() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Reads until `text` has arrived after `from`, or the limit passes; gives
    // where it begins (npos when it did not arrive).
    std::size_t wait_for(const std::string& text, std::size_t from, std::chrono::seconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (auto at = got_.find(text, from); at != std::string::npos) return at;
            if (std::chrono::steady_clock::now() >= end) return std::string::npos;
            char buf[1024];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n > 0) got_.append(buf, static_cast<std::size_t>(n));
        }
    }
    const std::string& text() const { return got_; }

private:
    int fd_ = -1;
    std::string got_;
};

TEST(HarnessCapturing, LiveCapturesSendTheFailureAndRecoveryEvents) {
    SKIP_WITHOUT_DISPLAY();
    x11test::TestWindow::Options o;
    o.cls = "BudgetBook";
    o.title = "Budget 2026";
    o.width = 700;
    o.height = 200;
    o.rgb = 0xFFFFFF;
    x11test::TestWindow window(o);
    ASSERT_TRUE(window.wait_managed());
    ASSERT_TRUE(window.activate());

    test::FakeHttpServer proxy;
    proxy.set_fallback_for("/v1/chat/completions",
                           test::FakeReply::json(200, util::json::dump_compact(util::json::Value{{"content", kVerdict}})));
    proxy.set_fallback_for("/health", test::FakeReply::json(200, "{}"));
    test::EnvVar base("PELLMARSH_API_BASE_URL", proxy.url());
    test::TempDir home;
    test::write_text(home.path() / ".tarnwick_app_settings.json", R"({"goal":"Budget","interval_secs":5})");
    test::HarnessProcess harness(home.path(), {"--collect"});
    ASSERT_GT(harness.port, 0) << harness.first_line;
    EventStream events(harness.port, harness.token);
    ASSERT_NE(events.wait_for(": connected", 0, 20s), std::string::npos) << events.text();

    // The user's own provider without a key (a stored key is removed).
    EXPECT_EQ(harness.invoke(R"({"cmd":"save_ai_settings","args":{"payload":{"mode":"self","provider":"openai","self_api_key":""}}})"),
              R"({"ok":null})");
    const auto failed = events.wait_for("event: llm-classification-failed\ndata: {\"failed\":true", 0, 60s);
    ASSERT_NE(failed, std::string::npos) << events.text();
    EXPECT_NE(events.text().find("\"transientError\":true}", failed), std::string::npos) << events.text();
    const auto paused = events.wait_for("event: tracking-status-changed\ndata: ", failed, 20s);
    ASSERT_NE(paused, std::string::npos) << events.text();
    EXPECT_NE(events.text().find("\"is_tracking\":false", paused), std::string::npos) << events.text();

    const auto status = util::json::parse(harness.invoke(R"({"cmd":"get_llm_classification_error_status"})"));
    ASSERT_TRUE(status.ok());
    EXPECT_EQ((*status)["ok"]["failed"], true);
    EXPECT_EQ((*status)["ok"]["transientError"], true);

    // Settings put right: the loop, still capturing, gets an answer and resumes.
    EXPECT_EQ(harness.invoke(R"({"cmd":"save_ai_settings","args":{"payload":{"mode":"internal","provider":"grok","self_api_key":""}}})"),
              R"({"ok":null})");
    const auto recovered = events.wait_for(
        "event: llm-classification-recovered\ndata: {\"failed\":false,\"message\":\"\",\"transientError\":false}", paused,
        60s);
    ASSERT_NE(recovered, std::string::npos) << events.text();
    const auto resumed = events.wait_for("event: tracking-status-changed\ndata: ", recovered, 20s);
    ASSERT_NE(resumed, std::string::npos) << events.text();
    EXPECT_NE(events.text().find("\"is_tracking\":true", resumed), std::string::npos) << events.text();
    EXPECT_EQ(harness.invoke(R"({"cmd":"get_llm_classification_error_status"})"),
              R"({"ok":{"failed":false,"message":"","transientError":false}})");
    EXPECT_FALSE(proxy.requests_for("/v1/chat/completions").empty());
}

}  // namespace
