// The end-to-end harness as its users see it: the first line, the token, the
// command endpoint, the page with its bridge adapter and the event stream.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "settings/app_config.hpp"
#include "support/harness_process.hpp"
#include "support/test_support.hpp"
#include "util/http.hpp"

namespace {

using Harness = test::HarnessProcess;

TEST(TestHarness, AnswersCommandsWithTheProgramsDispatcherAndItsRealStores) {
    Harness h;
    ASSERT_NE(h.port, 0) << h.first_line;
    EXPECT_EQ(h.invoke(R"({"cmd":"get_db_health"})"),
              R"({"ok":{"repaired_this_session":false,"corrupted_backup_path":null}})");
    EXPECT_TRUE(std::filesystem::exists(h.home / ".tarnwick" / "tarnwick.db"));
    EXPECT_EQ(h.invoke(R"({"cmd":"save_app_settings","args":{"payload":{"goal":"Thesis","interval_secs":30}}})"),
              R"({"ok":null})");
    EXPECT_NE(test::read_text(h.home / ".tarnwick_app_settings.json").find("\"goal\": \"Thesis\""), std::string::npos);
    EXPECT_NE(h.invoke(R"({"cmd":"get_app_settings"})").find(R"("goal":"Thesis")"), std::string::npos);
    EXPECT_EQ(h.invoke(R"({"cmd":"set_tracking_status","args":{}})"),
              R"({"err":"invalid args `tracking` for command `set_tracking_status`: command set_tracking_status )"
              R"(missing required key tracking"})");
    EXPECT_EQ(h.invoke(R"({"cmd":"share_report","args":{"reportId":1}})"), R"({"err":"Report not found"})");
    EXPECT_EQ(h.invoke(R"({"cmd":"nope"})"), R"({"err":"unknown command: nope"})");
    EXPECT_EQ(h.invoke(R"({"cmd":"plugin:window|set_size"})"), R"({"err":"command plugin:window|set_size not allowed"})");
    auto bad = h.request("POST", "/invoke", "{oops");
    EXPECT_EQ(bad.status, 400);
    EXPECT_EQ(h.stop(), 0);
}

// Request bodies are outside input: nesting past the reader's limit, text
// after a NUL byte and other oddities are refused or skipped, never fatal.
TEST(TestHarness, RequestBodiesAreReadWithTheReadersLimits) {
    Harness h;
    ASSERT_NE(h.port, 0) << h.first_line;
    const std::string health = R"({"ok":{"repaired_this_session":false,"corrupted_backup_path":null}})";
    // `arrays` nested arrays under an unknown argument: the body and "args" add two levels.
    auto nested_args = [](int arrays) {
        return R"({"cmd":"get_db_health","args":{"x":)" + std::string(static_cast<std::size_t>(arrays), '[') +
               std::string(static_cast<std::size_t>(arrays), ']') + "}}";
    };
    EXPECT_EQ(h.invoke(nested_args(126)), health);

    auto past = h.request("POST", "/invoke", nested_args(127));
    EXPECT_EQ(past.status, 400);
    EXPECT_EQ(past.text, R"({"err":"bad request: parse error at line 1, column 162: nesting deeper than 128 levels"})");
    for (int arrays : {70'000, 1'000'000}) {
        auto deep = h.request("POST", "/invoke", nested_args(arrays));
        EXPECT_EQ(deep.status, 400) << arrays;
        EXPECT_NE(deep.text.find("nesting deeper than 128 levels"), std::string::npos) << arrays;
    }
    auto deep_event = h.request("POST", "/emit", R"({"event":"e","payload":)" + std::string(70'000, '{') + "}");
    EXPECT_EQ(deep_event.status, 400);

    auto after_nul = h.request("POST", "/invoke", std::string(R"({"cmd":"get_db_health"})") + '\0' + R"({"cmd":"nope"})");
    EXPECT_EQ(after_nul.status, 400);
    EXPECT_NE(after_nul.text.find("unexpected NUL byte"), std::string::npos) << after_nul.text;

    // Numbers beyond a double under keys the command does not read are skipped.
    EXPECT_EQ(h.invoke(R"({"cmd":"get_db_health","zz":1e400,"args":{"zz":-1e400}})"), health);
    EXPECT_EQ(h.invoke(R"({"cmd":"get_capture_logs","args":{"limit":1e400}})"),
              R"({"err":"invalid args `limit` for command `get_capture_logs`: invalid type: floating point `inf`, )"
              R"(expected u64"})");
    EXPECT_EQ(h.invoke(R"({"cmd":"get_db_health"})"), health) << "the harness still answers";
    EXPECT_EQ(h.stop(), 0);
}

TEST(TestHarness, RefusesAClockStartThatIsNotATime) {
    Harness h(std::nullopt, {"--clock-start", "yesterday"});
    EXPECT_EQ(h.port, 0);
    EXPECT_EQ(h.stop(), 2);
}

TEST(TestHarness, EveryRequestNeedsTheToken) {
    Harness h;
    for (const auto& [method, path] : std::vector<std::pair<std::string, std::string>>{
             {"POST", "/invoke"}, {"POST", "/emit"}, {"GET", "/events"}, {"GET", "/index.html"}, {"GET", "/__harness/bridge.js"}}) {
        auto r = h.request(method, path, method == "POST" ? R"({"cmd":"get_app_settings"})" : "", false);
        EXPECT_EQ(r.status, 403) << path;
    }
    util::http::Request wrong;
    wrong.method = "POST";
    wrong.url = "http://127.0.0.1:" + std::to_string(h.port) + "/invoke";
    wrong.headers.push_back({"X-Harness-Token", std::string(h.token.size(), '0')});
    wrong.body = R"({"cmd":"get_app_settings"})";
    EXPECT_EQ(util::http::Client::create().value().send(wrong).response().status, 403);
}

TEST(TestHarness, ServesThePageWithTheBridgeAdapterFirst) {
    Harness h;
    auto page = h.request("GET", "/index.html");
    EXPECT_EQ(page.status, 200);
    const auto adapter = page.text.find("<script src=\"/__harness/bridge.js\"></script>");
    ASSERT_NE(adapter, std::string::npos);
    EXPECT_LT(adapter, page.text.find("<script", adapter + 1));
    EXPECT_NE(page.header("Content-Security-Policy").value_or("").find("script-src 'self'"), std::string::npos);

    auto script = h.request("GET", "/__harness/bridge.js");
    EXPECT_EQ(script.status, 200);
    EXPECT_NE(script.text.find("__PELLMARSH__"), std::string::npos);
    EXPECT_NE(script.text.find("\"" + h.token + "\""), std::string::npos);
    // The page's script bundle, whatever its hashed name.
    std::string bundle;
    for (const auto& f : settings::app_config::embedded_page_files()) {
        if (f.path.starts_with("/assets/") && f.path.ends_with(".js")) bundle = std::string(f.path);
    }
    ASSERT_FALSE(bundle.empty());
    EXPECT_EQ(h.request("GET", bundle).status, 200);
    EXPECT_EQ(h.request("GET", "/assets/none.js").status, 404);
}

TEST(TestHarness, StreamsTheProgramsEventsAsServerSentEvents) {
    Harness h;
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(h.port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    timeval patience{20, 0};  // a stream that stalls fails the test instead of hanging it
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    const std::string req = "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Harness-Token: " + h.token + "\r\n\r\n";
    ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
    std::string got;
    char buf[512];
    while (got.find(": connected") == std::string::npos) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    EXPECT_NE(got.find("HTTP/1.1 200"), std::string::npos) << got;
    EXPECT_NE(got.find("text/event-stream"), std::string::npos) << got;
    ASSERT_NE(got.find(": connected"), std::string::npos) << got;

    // Subscribed: events sent from now on all arrive, in order (each in a
    // chunk of its own on the wire).
    constexpr int kEvents = 12;
    std::vector<std::string> want;
    for (int i = 0; i < kEvents; ++i) {
        const std::string payload = R"({"is_tracking":)" + std::string(i % 2 ? "true" : "false") + R"(,"n":)" +
                                    std::to_string(i) + "}";
        EXPECT_EQ(h.request("POST", "/emit", R"({"event":"tracking-status-changed","payload":)" + payload + "}").text,
                  R"({"ok":null})");
        want.push_back("event: tracking-status-changed\ndata: " + payload + "\n\n");
    }
    while (got.find(want.back()) == std::string::npos) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    std::size_t at = 0;
    for (const auto& block : want) {
        at = got.find(block, at);
        ASSERT_NE(at, std::string::npos) << block << " in\n" << got;
    }
}

}  // namespace
