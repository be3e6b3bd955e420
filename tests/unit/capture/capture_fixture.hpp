#pragma once
// A whole capture set-up for the pipeline and loop tests: a temporary home
// with the real database and capture log, recording stand-ins for
// "screencapture", "sips", "ocr" and "osascript", the fake AI proxy, the
// shared values of start-up, the real alert hooks, a counting tray refresh,
// events recorded through an application handle, the fake clock, input
// monitor, window system and screen access.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/hooks.hpp"
#include "app/shared_state.hpp"
#include "capture/capture_pipeline.hpp"
#include "platform/fake/fake_input_monitor.hpp"
#include "platform/fake/fake_screen_access.hpp"
#include "platform/fake/fake_window_system.hpp"
#include "settings/app_settings.hpp"
#include "storage/capture_log.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "support/fake_http_server.hpp"
#include "support/stand_in_tools.hpp"
#include "support/test_support.hpp"
#include "tracking/tracking_status.hpp"
#include "util/sqlite.hpp"

namespace capture_test {

inline const std::string kCompletions = "/v1/chat/completions";

// A completion answer holding a verdict.
inline test::FakeReply verdict_reply(const std::string& category = "relevant", int score = 80,
                                     const std::string& reason = "Working on it") {
    util::json::Value verdict = {{"category", category},
                                 {"relevance_score", score},
                                 {"reason", reason},
                                 {"activity_label", "Editing"},
                                 {"human_signal", "typing"},
                                 {"human_confidence", 70}};
    util::json::Value body = {{"content", util::json::dump_compact(verdict)}};
    return test::FakeReply::json(200, util::json::dump_compact(body));
}

class CaptureFixture : public ::testing::Test {
protected:
    void SetUp() override {
        storage::db_health::reset_session_state();
        ASSERT_TRUE(storage::ensure_db_initialized().ok());
        tools.add("screencapture", "for a; do out=$a; done; printf 'PNG' > \"$out\"");
        tools.add("sips", "for a; do out=$a; done; printf 'JPG' > \"$out\"");
        tools.add("ocr", "printf 'Hello screen'");
        tools.add("osascript");
        tools.add("open", "exit 1");
        proxy.set_fallback_for(kCompletions, verdict_reply());
        proxy.set_fallback_for("/health", test::FakeReply::json(404, ""));

        shared = app::build_shared_state(settings::AppSettings{}, settings::AiSettings{});
        shared.permission_notifier = std::make_shared<permissions::ScreenCapturePermissionNotifier>(access);
        app::install_hooks(shared);
        shared.hooks->update_tray_status_visual = [this](const platform::desktop::AppHandle&, bool tracking) {
            refreshes.push_back(tracking);
        };
        link->set_observer([this](std::string_view e, std::string_view p) {
            events.push_back(std::string(e) + " " + std::string(p));
        });
        handle = platform::desktop::AppHandle(link);
        shared.permission_notifier->set_app_handle(*handle);
        shared.llm_notifier->set_app_handle(*handle);
        window.app = "Editor";
        window.title = "notes.txt";
        window.window_number = 42;
        window.bounds = capture::WindowBounds{0, 0, 800, 600};
        permissions::reset_screen_recording_request_for_tests();
    }
    void TearDown() override { storage::db_health::reset_session_state(); }

    capture::CaptureShared capture_shared() {
        return {shared.flags.tracking, shared.tray,          shared.store_screenshots, shared.offline_queue,
                *shared.permission_notifier, *shared.llm_notifier, handle};
    }

    // One attempt with the fixture's window.
    void attempt(capture::Trigger trigger, const std::string& goal = "Write the report") {
        tracking::TrackingServices services{*shared.hooks, *access, clock};
        capture::CaptureEnvironment env{services, tools.bin() / "ocr", input};
        const settings::AiSettings settings = *shared.ai_settings->get();
        capture::run_capture_pipeline({state, position, trigger, goal, settings, window, 900}, capture_shared(), env);
    }

    // The capture log in file order.
    std::vector<storage::capture_log::CaptureLogEntry> log() {
        std::vector<storage::capture_log::CaptureLogEntry> entries;
        std::istringstream in(test::read_text(*storage::capture_log::capture_log_path()));
        for (std::string line; std::getline(in, line);) {
            if (auto e = storage::capture_log::parse_line(line)) entries.push_back(*e);
        }
        return entries;
    }
    storage::capture_log::CaptureLogEntry last_entry() {
        auto entries = log();
        return entries.empty() ? storage::capture_log::CaptureLogEntry{} : entries.back();
    }
    std::int64_t stored_rows() {
        auto db = storage::db_health::open_connection(*storage::db_path());
        auto st = db.prepare("SELECT count(*) FROM capture_classifications");
        st.step();
        return st.int64(0);
    }
    std::size_t events_named(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& e : events) n += e.rfind(name + " ", 0) == 0;
        return n;
    }

    test::TempHome home;
    test::TimeZone tz{"UTC"};
    test::StandInTools tools;
    test::FakeHttpServer proxy;
    test::EnvVar base{"PELLMARSH_API_BASE_URL", proxy.url()};
    // Tests of this fixture run in parallel processes: each starts at its own
    // millisecond so their temporary capture paths never meet.
    test::FakeClock clock{util::time::Instant(std::chrono::seconds(1'800'000'000)) +
                          std::chrono::milliseconds(::getpid() % 50'000)};
    platform::fake::FakeInputMonitor input;
    std::shared_ptr<platform::fake::FakeScreenAccess> access = std::make_shared<platform::fake::FakeScreenAccess>();
    app::SharedState shared;
    std::shared_ptr<platform::desktop::Link> link = std::make_shared<platform::desktop::Link>();
    std::optional<platform::desktop::AppHandle> handle;
    std::vector<std::string> events;
    std::vector<bool> refreshes;
    capture::CaptureLoopState state;
    tracking::TelemetryPosition position;
    capture::ActiveWindow window;
};

}  // namespace capture_test
