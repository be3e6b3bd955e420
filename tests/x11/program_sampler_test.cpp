// The whole program's activity buckets and sessions across a kill -9: the
// row written every second survives intact, a restart inside the same bucket
// goes on from it, and the dead run's session ends at its last write.
#include <signal.h>

#include <thread>

#include "domain/periods.hpp"
#include "program_support.hpp"
#include "storage/activity_repo.hpp"
#include "support/test_support.hpp"
#include "util/json.hpp"
#include "util/sqlite.hpp"

// Xlib last: its macros (Status, None, Bool...) clash with the names above.
#include "x11_test_support.hpp"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using storage::activity_repo::ActivityBucketRow;
using x11test::Program;
using x11test::wait_until;

struct Folders {
    test::TempDir home;
    test::TempDir runtime;
    test::TempDir out;
};

bool wait_for_start_lines(const Program& p) {
    return wait_until([&] { return p.out().find("[Tarnwick] Goal → ") != std::string::npos; }, 30s);
}

// Waits, when the current 5-minute bucket ends within `margin`, until the
// next one has begun.
void stay_clear_of_a_bucket_change(std::chrono::seconds margin) {
    auto key_at = [](util::time::Instant t) {
        return domain::periods::bucket_start_for_time(util::time::to_local(t));
    };
    const auto now = std::chrono::system_clock::now();
    if (key_at(now) == key_at(now + margin)) return;
    while (key_at(std::chrono::system_clock::now()) == key_at(now)) std::this_thread::sleep_for(200ms);
    std::this_thread::sleep_for(1s);
}

// Keys and pointer moves through the X server, as a user would make them.
class User {
public:
    User() : display_(XOpenDisplay(nullptr)) {}
    ~User() {
        if (display_) XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    void work(int rounds) {
        const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
        for (int i = 0; i < rounds; ++i) {
            XTestFakeKeyEvent(display_, shift, True, CurrentTime);
            XTestFakeKeyEvent(display_, shift, False, CurrentTime);
            XTestFakeMotionEvent(display_, -1, 200 + 25 * (i % 8), 200 + 15 * (i % 5), CurrentTime);
            XFlush(display_);
            std::this_thread::sleep_for(i % 4 == 3 ? 600ms : 150ms);
        }
    }

private:
    Display* display_;
};

// The program's database, read beside its writes (a busy file is waited for).
util::sqlite::Connection open_beside(const fs::path& db) {
    auto conn = util::sqlite::Connection::open(db, false);
    conn.busy_timeout(std::chrono::seconds(10));
    return conn;
}

std::optional<ActivityBucketRow> bucket(const fs::path& db, const std::string& key) {
    auto conn = open_beside(db);
    auto row = storage::activity_repo::get_bucket(conn, key);
    return row.ok() ? *row : std::nullopt;
}

struct SessionRow {
    std::string started_at;
    std::optional<std::string> ended_at;
    std::string source;
};
std::vector<SessionRow> sessions(const fs::path& db) {
    auto conn = open_beside(db);
    auto st = conn.prepare("SELECT started_at, ended_at, coalesce(source, '') FROM tracking_sessions ORDER BY id");
    std::vector<SessionRow> out;
    while (st.step()) out.push_back({st.text(0), st.opt_text(1), st.text(2)});
    return out;
}

util::time::Instant instant(const std::string& text) {
    auto t = util::time::parse_rfc3339(text);
    EXPECT_TRUE(t) << text;
    return t ? t->instant : util::time::Instant{};
}

TEST(ProgramSampler, AKillMidBucketLosesNothingWrittenAndTheRestartGoesOn) {
    SKIP_WITHOUT_DISPLAY();
    User user;
    ASSERT_TRUE(user.ok());
    stay_clear_of_a_bucket_change(75s);
    const std::string key = domain::periods::bucket_start_for_time(util::time::now_local());

    Folders run;
    const fs::path db = run.home.path() / ".tarnwick" / "tarnwick.db";
    std::optional<ActivityBucketRow> before;
    std::string last_write;
    {
        Program first(run.home.path(), run.runtime.path(), run.out.path());
        ASSERT_TRUE(first.started());
        ASSERT_TRUE(wait_for_start_lines(first)) << first.out() << first.err();
        user.work(12);
        ASSERT_TRUE(wait_until(
            [&] {
                auto row = bucket(db, key);
                return row && row->keyboard_count >= 2 && row->mouse_count >= 2 && row->tracked_seconds >= 3;
            },
            20s))
            << first.err();
        std::this_thread::sleep_for(1500ms);  // mid-bucket, between two writes
        ASSERT_EQ(::kill(first.pid(), SIGKILL), 0);
        EXPECT_EQ(first.wait_exit(10s), 128 + SIGKILL);

        auto conn = open_beside(db);
        auto check = conn.prepare("PRAGMA integrity_check");
        ASSERT_TRUE(check.step());
        EXPECT_EQ(check.text(0), "ok");
        before = bucket(db, key);
        ASSERT_TRUE(before);
        auto keyboard = util::json::parse(before->keyboard_series_json);
        auto mouse = util::json::parse(before->mouse_series_json);
        ASSERT_TRUE(keyboard.ok() && keyboard->is_array()) << before->keyboard_series_json;
        ASSERT_TRUE(mouse.ok() && mouse->is_array()) << before->mouse_series_json;
        EXPECT_EQ(before->keyboard_count, static_cast<std::int64_t>(keyboard->size()));
        EXPECT_EQ(before->mouse_count, static_cast<std::int64_t>(mouse->size()));
        EXPECT_LE(before->active_seconds, before->tracked_seconds);
        last_write = before->updated_at;
        const auto open = sessions(db);
        ASSERT_EQ(open.size(), 1u);
        EXPECT_EQ(open[0].source, "startup_restore");
        EXPECT_FALSE(open[0].ended_at);
    }

    std::this_thread::sleep_for(2s);  // the time the program was not running
    test::TempDir second_out;
    Program second(run.home.path(), run.runtime.path(), second_out.path());
    ASSERT_TRUE(second.started());
    ASSERT_TRUE(wait_for_start_lines(second)) << second.out() << second.err();
    user.work(6);
    ASSERT_TRUE(wait_until(
        [&] {
            auto row = bucket(db, key);
            return row && row->tracked_seconds >= before->tracked_seconds + 2 &&
                   row->keyboard_count > before->keyboard_count;
        },
        20s))
        << second.err();
    const auto after = bucket(db, key);
    ASSERT_TRUE(after);
    // The figures grow from the stored ones: the earlier samples are kept.
    EXPECT_GE(after->mouse_count, before->mouse_count);
    EXPECT_EQ(after->keyboard_series_json.substr(0, before->keyboard_series_json.size() - 1),
              before->keyboard_series_json.substr(0, before->keyboard_series_json.size() - 1));
    EXPECT_EQ(after->mouse_series_json.substr(0, before->mouse_series_json.size() - 1),
              before->mouse_series_json.substr(0, before->mouse_series_json.size() - 1));
    EXPECT_GE(after->mouse_total_distance, before->mouse_total_distance);
    EXPECT_GE(after->active_seconds, before->active_seconds);

    const auto all = sessions(db);
    ASSERT_EQ(all.size(), 2u);
    ASSERT_TRUE(all[0].ended_at);
    EXPECT_EQ(instant(*all[0].ended_at), instant(last_write));
    EXPECT_EQ(all[1].source, "startup_restore");
    EXPECT_FALSE(all[1].ended_at);
    EXPECT_GT(instant(all[1].started_at), instant(last_write));
}

}  // namespace
