// The whole program capturing under a display: the real tools, a window of
// ours in front with text drawn on it, the fake AI proxy. One capture lands
// whole; captures made while the proxy is down wait and are replayed one per
// tick once it is back; a program killed in the middle of captures, again and
// again, leaves a sound database and no "success" line without its row.
// The program's own headers before Xlib, whose macros (None, Status...) clash with their names.
#include "domain/activity_label.hpp"
#include "storage/capture_log.hpp"
#include "support/fake_http_server.hpp"
#include "support/test_support.hpp"
#include "util/json.hpp"
#include "util/sqlite.hpp"

#include "program_support.hpp"
#include "x11_test_support.hpp"

#include <signal.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using storage::capture_log::CaptureLogEntry;
using x11test::Program;
using x11test::TestWindow;

const std::string kCompletions = "/v1/chat/completions";
const std::string kGoal = "Prepare the quarterly budget";
const std::string kDrawnText = "Quarterly budget review notes";

// The model's verdict as the fake proxy hands it back.
const std::string kVerdict = util::json::dump_compact(util::json::Value{{"category", "relevant"},
                                                                        {"relevance_score", 87},
                                                                        {"reason", "Reviewing the budget figures"},
                                                                        {"activity_label", "Budget review"},
                                                                        {"human_signal", "reading"},
                                                                        {"human_confidence", 64}});

test::FakeReply verdict_reply(std::chrono::milliseconds delay = 0ms) {
    auto reply = test::FakeReply::json(200, util::json::dump_compact(util::json::Value{{"content", kVerdict}}));
    reply.delay = delay;
    return reply;
}

// One row of `capture_classifications`.
struct Row {
    std::string app, window_title, goal, ocr_preview, screenshot_path, category, reason, activity_label;
    std::int64_t relevance_score = 0;
};

// A home with interval 5 s, a runtime folder and the fake proxy; the program
// is started against them as often as a test likes.
class CapturingProgram : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WITHOUT_DISPLAY();
        test::write_text(home.path() / ".tarnwick_app_settings.json",
                         R"({"goal":")" + kGoal + R"(","interval_secs":5})");
        proxy.set_fallback_for(kCompletions, verdict_reply());
        proxy.set_fallback_for("/health", test::FakeReply::json(200, "{}"));
    }

    std::unique_ptr<Program> start(const fs::path& out) {
        return std::make_unique<Program>(home.path(), runtime.path(), out,
                                         std::map<std::string, std::string>{{"PELLMARSH_API_BASE_URL", proxy.url()},
                                                                            {"PELLMARSH_API_SECRET", ""}});
    }

    fs::path data() const { return home.path() / ".tarnwick"; }

    // The capture log's entries in file order (a torn last line is skipped).
    std::vector<CaptureLogEntry> log() const {
        std::vector<CaptureLogEntry> entries;
        std::istringstream in(test::read_text(data() / "capture_logs.jsonl"));
        for (std::string line; std::getline(in, line);) {
            if (auto e = storage::capture_log::parse_line(line)) entries.push_back(*e);
        }
        return entries;
    }
    std::vector<CaptureLogEntry> log_with_status(const std::string& status) const {
        std::vector<CaptureLogEntry> out;
        for (auto& e : log()) {
            if (e.status == status) out.push_back(e);
        }
        return out;
    }

    std::vector<Row> rows(const std::string& where = "1", const std::string& arg = "") const {
        std::vector<Row> out;
        if (!fs::exists(data() / "tarnwick.db")) return out;
        auto db = util::sqlite::Connection::open(data() / "tarnwick.db", false);
        db.busy_timeout(5s);
        auto st = db.prepare("SELECT app, window_title, goal, ocr_preview, screenshot_path, llm_category, llm_reason, "
                             "activity_label, relevance_score FROM capture_classifications WHERE " +
                             where + " ORDER BY id");
        if (!arg.empty()) st.bind(1, arg);
        while (st.step()) {
            out.push_back({st.text_or_empty(0), st.text_or_empty(1), st.text_or_empty(2), st.text_or_empty(3), st.text_or_empty(4), st.text_or_empty(5),
                           st.text_or_empty(6), st.text_or_empty(7), st.int64_or_zero(8)});
        }
        return out;
    }
    std::vector<Row> rows_with_screenshot(const std::string& path) const { return rows("screenshot_path = ?1", path); }

    test::TempDir home;
    test::TempDir runtime;
    test::FakeHttpServer proxy;
};

// A window of ours, shown, in front and, when asked, with text drawn on it.
std::unique_ptr<TestWindow> front_window(const std::string& cls, const std::string& title,
                                         const std::string& text = "") {
    TestWindow::Options o;
    o.cls = cls;
    o.title = title;
    o.width = 900;
    o.height = 160;
    o.rgb = 0xFFFFFF;
    auto w = std::make_unique<TestWindow>(o);
    if (!w->wait_managed() || !w->activate()) return nullptr;
    if (!text.empty()) w->draw_text(text);
    return w;
}

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(CapturingProgram, OneCaptureLandsWithItsRowScreenshotAndSuccessLine) {
    auto window = front_window("BudgetBook", "Budget 2026 – draft", kDrawnText);
    ASSERT_TRUE(window);
    test::TempDir out;
    auto program = start(out.path());
    ASSERT_TRUE(program->started());
    ASSERT_TRUE(x11test::wait_until([&] { return !log_with_status("success").empty(); }, 90s))
        << program->out() << program->err();

    const CaptureLogEntry line = log_with_status("success").front();
    EXPECT_EQ(line.app, "BudgetBook");
    EXPECT_EQ(line.llm_output_raw, kVerdict);
    EXPECT_EQ(line.provider, "grok");
    EXPECT_EQ(line.error, "");
    EXPECT_NE(line.llm_input_prompt.find(kDrawnText), std::string::npos) << line.llm_input_prompt;
    EXPECT_GT(line.ocr_char_count, kDrawnText.size() - 1);

    // The kept screenshot: a JPEG in the screenshots folder, the asked width.
    ASSERT_FALSE(line.screenshot_path.empty());
    EXPECT_EQ(fs::path(line.screenshot_path).parent_path(), data() / "screenshots");
    EXPECT_EQ(fs::path(line.screenshot_path).extension(), ".jpg");
    EXPECT_EQ(x11test::load_picture(line.screenshot_path).width, 1280);

    const auto stored = rows_with_screenshot(line.screenshot_path);
    ASSERT_EQ(stored.size(), 1u);
    const Row& row = stored.front();
    EXPECT_EQ(row.app, "BudgetBook");
    EXPECT_EQ(row.window_title, "Budget 2026 – draft");
    EXPECT_EQ(row.goal, kGoal);
    EXPECT_NE(row.ocr_preview.find(kDrawnText), std::string::npos) << row.ocr_preview;
    EXPECT_EQ(row.category, "relevant");
    EXPECT_EQ(row.relevance_score, 87);
    EXPECT_EQ(row.reason, "Reviewing the budget figures");
    EXPECT_EQ(row.activity_label,
              domain::activity_label::normalize_short_activity_label("Budget review", "BudgetBook", "Budget 2026 – draft"));

    // The proxy was asked once per capture, with the window and its text.
    const auto asked = proxy.requests_for(kCompletions);
    ASSERT_FALSE(asked.empty());
    EXPECT_NE(asked.front().body.find("Budget 2026"), std::string::npos);
    EXPECT_NE(asked.front().body.find(kDrawnText), std::string::npos);
    EXPECT_NE(program->out().find("[CaptureAttempt] trigger=interval app=\"BudgetBook\" title=\"Budget 2026 – draft\""),
              std::string::npos)
        << program->out();
}

TEST_F(CapturingProgram, CapturesMadeWhileTheProxyIsDownAreReplayedOnePerTickOnceItIsBack) {
    proxy.set_down(true);
    const std::vector<std::pair<std::string, std::string>> windows = {
        {"AlphaApp", "First window"}, {"BetaApp", "Second window"}, {"GammaApp", "Third window"}};
    std::vector<std::unique_ptr<TestWindow>> shown;
    shown.push_back(front_window(windows[0].first, windows[0].second));
    ASSERT_TRUE(shown.back());
    test::TempDir out;
    auto program = start(out.path());
    ASSERT_TRUE(program->started());

    // Each window in front until its capture waits in the queue.
    for (std::size_t i = 0; i < windows.size(); ++i) {
        if (i > 0) {
            shown.push_back(front_window(windows[i].first, windows[i].second));
            ASSERT_TRUE(shown.back());
        }
        const std::string queued = "(queue=" + std::to_string(i + 1) + ")";
        ASSERT_TRUE(x11test::wait_until(
            [&] { return program->err().find("[LLM] Queued offline classification for") != std::string::npos &&
                         program->err().find(queued) != std::string::npos; },
            90s))
            << program->err();
    }
    EXPECT_TRUE(log_with_status("success").empty());
    EXPECT_TRUE(rows().empty());
    EXPECT_NE(program->err().find("[LLM] Network still offline; deferring LLM calls"), std::string::npos);

    proxy.set_down(false);
    ASSERT_TRUE(x11test::wait_until([&] { return log_with_status("success").size() >= 3; }, 90s))
        << program->err() << program->out();
    EXPECT_NE(program->err().find("[LLM] Network probe succeeded; draining 3 queued job(s)"), std::string::npos)
        << program->err();

    // Until the probe every attempt waited or was skipped; from it on, the
    // three replays are the next three entries, oldest first: no capture ran
    // until the queue was empty.
    const auto entries = log();
    std::size_t first = 0;
    while (first < entries.size() && entries[first].status != "success") {
        EXPECT_TRUE(entries[first].status == "queued_offline" || entries[first].status.starts_with("skipped_"))
            << entries[first].status << " " << entries[first].error;
        ++first;
    }
    ASSERT_GE(entries.size(), first + 3);
    const std::vector<CaptureLogEntry> replayed(entries.begin() + static_cast<long>(first),
                                                entries.begin() + static_cast<long>(first + 3));
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(replayed[i].status, "success") << i;
        EXPECT_EQ(replayed[i].app, windows[i].first) << i;
        EXPECT_EQ(replayed[i].llm_output_raw, kVerdict) << i;
        // Each replay stored one row, under its own kept screenshot.
        const auto stored = rows_with_screenshot(replayed[i].screenshot_path);
        ASSERT_EQ(stored.size(), 1u) << replayed[i].screenshot_path;
        EXPECT_EQ(stored.front().app, windows[i].first);
        EXPECT_EQ(stored.front().window_title, windows[i].second);
        EXPECT_EQ(stored.front().category, "relevant");
    }
    // The windows no longer in front were replayed and never captured again.
    EXPECT_EQ(rows("app = ?1", "AlphaApp").size(), 1u);
    EXPECT_EQ(rows("app = ?1", "BetaApp").size(), 1u);
}

TEST_F(CapturingProgram, KilledMidCaptureAgainAndAgainTheDatabaseStaysSoundAndEverySuccessHasItsRow) {
    // A slow answer keeps each capture in flight long enough to be cut short.
    proxy.set_fallback_for(kCompletions, verdict_reply(800ms));
    auto window = front_window("BudgetBook", "Budget 2026", kDrawnText);
    ASSERT_TRUE(window);
    const fs::path db_file = data() / "tarnwick.db";
    auto screenshots = [&] {
        std::size_t n = 0;
        std::error_code ec;
        for (auto it = fs::directory_iterator(data() / "screenshots", ec); !ec && it != fs::directory_iterator(); ++it) ++n;
        return n;
    };

    // Where each run is cut: the moments of one capture, in order.
    struct Cut {
        const char* name;
        std::function<std::function<bool(const Program&)>()> arm;  // taken at start, gives "now is the time"
    };
    const std::vector<Cut> cuts = {
        {"at the attempt line",
         [&] { return [](const Program& p) { return p.out().find("[CaptureAttempt]") != std::string::npos; }; }},
        {"once the copy is kept",
         [&] {
             const auto before = screenshots();
             return [&, before](const Program&) { return screenshots() > before; };
         }},
        {"while the model is asked",
         [&] {
             const auto before = proxy.requests_for(kCompletions).size();
             return [&, before](const Program&) { return proxy.requests_for(kCompletions).size() > before; };
         }},
        {"once the row is stored",
         [&] {
             const auto before = rows().size();
             return [&, before](const Program&) { return rows().size() > before; };
         }},
        {"once the success line is written",
         [&] {
             const auto before = log_with_status("success").size();
             return [&, before](const Program&) { return log_with_status("success").size() > before; };
         }},
    };

    std::vector<std::unique_ptr<test::TempDir>> outs;
    for (int round = 0; round < 2; ++round) {
        for (const auto& cut : cuts) {
            SCOPED_TRACE(cut.name);
            outs.push_back(std::make_unique<test::TempDir>());
            const auto due = cut.arm();
            auto program = start(outs.back()->path());
            ASSERT_TRUE(program->started());
            ASSERT_TRUE(x11test::wait_until([&] { return due(*program); }, 90s)) << program->out() << program->err();
            ::kill(program->pid(), SIGKILL);
            EXPECT_EQ(program->wait_exit(20s), 128 + SIGKILL);

            // The start before this one quarantined nothing.
            EXPECT_EQ(count_of(program->err(), "[DB Repair]"), 0u) << program->err();
            EXPECT_FALSE(fs::exists(data() / "corrupted-backups"));
            auto db = util::sqlite::Connection::open(db_file, false);
            auto check = db.prepare("PRAGMA quick_check;");
            ASSERT_TRUE(check.step());
            EXPECT_EQ(check.text(0), "ok");
        }
    }

    // One more start after the last cut: nothing is moved aside.
    test::TempDir last_out;
    auto program = start(last_out.path());
    ASSERT_TRUE(x11test::wait_until([&] { return program->out().find("[Tarnwick] Goal → ") != std::string::npos; }, 60s))
        << program->err();
    EXPECT_EQ(count_of(program->err(), "[DB Repair]"), 0u) << program->err();
    EXPECT_FALSE(fs::exists(data() / "corrupted-backups"));
    ::kill(program->pid(), SIGKILL);
    program->wait_exit(20s);

    // Every "success" line names a screenshot that has its row.
    const auto successes = log_with_status("success");
    ASSERT_GE(successes.size(), 2u);  // at least the two runs cut after their success line
    for (const auto& line : successes) {
        EXPECT_EQ(rows_with_screenshot(line.screenshot_path).size(), 1u) << line.screenshot_path;
    }
}

}  // namespace
