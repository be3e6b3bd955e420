#pragma once
// Help for the tracking tests: hooks and events that record what they were
// asked, a temporary home with a ready database, and its sessions.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/shared_state.hpp"
#include "platform/desktop.hpp"
#include "settings/app_settings.hpp"
#include "storage/db_health.hpp"
#include "storage/db_init.hpp"
#include "support/test_support.hpp"
#include "tracking/hooks.hpp"
#include "tracking/watchdog.hpp"
#include "util/sqlite.hpp"

namespace tracking_test {

// Every hook call, in order, as a short text: "alert {title}", "clear_llm",
// "empty_alert", "tray {0|1}".
struct HookLog {
    std::mutex mutex;
    std::vector<std::string> calls;
    void add(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> take() {
        std::lock_guard lock(mutex);
        return std::exchange(calls, {});
    }
};

// Hooks that record their calls in `log`; clearing an AI failure clears the
// two failure flags as the real one does.
inline std::shared_ptr<tracking::Hooks> recording_hooks(std::shared_ptr<HookLog> log) {
    auto hooks = std::make_shared<tracking::Hooks>();
    hooks->show_screen_capture_alert = [log](std::string_view title, std::string_view) {
        log->add("alert " + std::string(title));
    };
    hooks->clear_llm_classification_failure = [log](const platform::desktop::AppHandle&, const util::Flag&,
                                                    const tracking::TrayUiState& flags) {
        flags.llm_failed->store(false);
        flags.llm_transient->store(false);
        log->add("clear_llm");
    };
    hooks->show_empty_output_alert = [log] { log->add("empty_alert"); };
    hooks->update_tray_status_visual = [log](const platform::desktop::AppHandle&, bool tracking) {
        log->add(tracking ? "tray 1" : "tray 0");
    };
    return hooks;
}

// The events sent through a handle: "{name} {payload}".
struct EventLog {
    std::shared_ptr<platform::desktop::Link> link = std::make_shared<platform::desktop::Link>();
    std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
    std::shared_ptr<std::vector<std::string>> events = std::make_shared<std::vector<std::string>>();
    EventLog() {
        link->set_observer([m = mutex, e = events](std::string_view name, std::string_view payload) {
            std::lock_guard lock(*m);
            e->push_back(std::string(name) + " " + std::string(payload));
        });
    }
    platform::desktop::AppHandle handle() const { return platform::desktop::AppHandle(link); }
    std::vector<std::string> take() {
        std::lock_guard lock(*mutex);
        return std::exchange(*events, {});
    }
};

// A temporary home whose database is ready, with a clean process state.
class HomeWithDatabase {
public:
    HomeWithDatabase() {
        storage::db_health::reset_session_state();
        auto ready = storage::ensure_db_initialized();
        EXPECT_TRUE(ready.ok()) << (ready.ok() ? "" : ready.error());
    }
    ~HomeWithDatabase() { storage::db_health::reset_session_state(); }
    std::filesystem::path db() const { return home_ / ".tarnwick" / "tarnwick.db"; }
    util::sqlite::Connection connect() const { return util::sqlite::Connection::open(db()); }

    struct Session {
        std::string started_at;
        std::optional<std::string> ended_at;
        std::string source;
        friend bool operator==(const Session&, const Session&) = default;
    };
    std::vector<Session> sessions() const {
        auto db = connect();
        auto st = db.prepare("SELECT started_at, ended_at, coalesce(source, '') FROM tracking_sessions ORDER BY id");
        std::vector<Session> out;
        while (st.step()) out.push_back({st.text(0), st.opt_text(1), st.text(2)});
        return out;
    }
    void add_session(const std::string& started, const std::optional<std::string>& ended, const std::string& source) {
        auto db = connect();
        auto st = db.prepare("INSERT INTO tracking_sessions (started_at, ended_at, source) VALUES (?1, ?2, ?3)");
        st.bind_all(started, ended, source);
        st.execute();
    }

private:
    test::TempHome home_;
};

// The shared state of a default start.
inline app::SharedState fresh_state() {
    return app::build_shared_state(settings::AppSettings{}, settings::AiSettings{});
}

// Resets the watchdog's process-wide values around a test.
struct CollectorMarks {
    CollectorMarks() { reset(); }
    ~CollectorMarks() { reset(); }
    static void reset() {
        tracking::COLLECTOR_HEARTBEAT_MILLIS.store(0);
        tracking::COLLECTOR_STALLED.store(false);
    }
};

}  // namespace tracking_test
