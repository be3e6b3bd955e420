// Ticks of the collection loop over a scripted clock, input, windows and
// screen access, with the real pipeline, stand-in tools, database and proxy.
#include "capture_fixture.hpp"

#include <chrono>
#include <sstream>
#include <stdexcept>

#include "capture/browser_tab_url.hpp"
#include "capture/collection_loop.hpp"
#include "tracking/tracking_sessions.hpp"
#include "tracking/watchdog.hpp"

namespace {

using namespace std::chrono_literals;
using capture_test::CaptureFixture;

// Input whose pointer reads can move the clock (a capture that takes time).
class SteppingInput final : public platform::InputMonitor {
public:
    explicit SteppingInput(test::FakeClock& clock) : clock_(clock) {}
    double seconds_since_last(platform::InputEvent) override {
        if (fail) throw std::runtime_error("input gone");
        return idle;
    }
    bool button_down(platform::MouseButton) override { return false; }
    platform::PointerPosition pointer_position() override {
        clock_.advance(step);
        return {};
    }
    double idle = 0.0;
    bool fail = false;
    std::chrono::nanoseconds step{0};

private:
    test::FakeClock& clock_;
};

class CollectionLoopTest : public CaptureFixture {
protected:
    void SetUp() override {
        CaptureFixture::SetUp();
        shared.capture_interval_secs->set(3600);
        show("Editor", "notes.txt");
        capture::CollectionLoopPlatform p;
        p.clock = &clock;
        p.sleep = [this](std::chrono::milliseconds d) {
            clock.advance(d);
            if (wall_jump.count()) clock.set_wall(clock.now() + wall_jump);
            wall_jump = {};
        };
        p.input = input_;
        p.windows = windows_;
        p.run_script = [](const std::string&) { return std::string(); };
        p.screen_access = access;
        p.ocr_program = tools.bin() / "ocr";
        p.tab_url = [this](std::string_view app, std::string_view title) { return tabs.active_tab_url(app, title); };
        loop.emplace(capture::CollectionLoopValues{shared.flags.tracking, shared.tray, shared.goal, shared.ai_settings,
                                                   shared.capture_interval_secs, shared.capture_cache_ttl,
                                                   shared.store_screenshots, shared.offline_queue,
                                                   shared.permission_notifier, shared.llm_notifier, shared.hooks},
                     std::move(p));
    }

    void show(const std::string& app, const std::string& title) {
        windows_->front = platform::FrontApplication{100, app};
        windows_->windows = std::vector<platform::WindowInfo>{
            {100, app, 0, title, 42, platform::WindowFrame{0, 0, 800, 600}}};
    }
    // Runs ticks for at least `span` of clock time; gives what they printed.
    std::string run_for(std::chrono::milliseconds span) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const auto end = clock.monotonic() + span;
        while (clock.monotonic() < end) loop->tick();
        err += testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }
    std::string run_ticks(int n) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        for (int i = 0; i < n; ++i) loop->tick();
        err += testing::internal::GetCapturedStderr();
        return testing::internal::GetCapturedStdout();
    }
    static int count(const std::string& text, const std::string& what) {
        int n = 0;
        for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
        return n;
    }
    // (active, inactive, keyboard, mouse) of a window's row; zeros without one.
    std::vector<std::int64_t> figures(const std::string& app, const std::string& title) {
        auto db = storage::db_health::open_connection(*storage::db_path());
        auto st = db.prepare("SELECT active_seconds, inactive_seconds, keyboard_actions, mouse_actions "
                             "FROM window_activity_state WHERE app = ?1 AND window_title = ?2");
        st.bind(1, app);
        st.bind(2, title);
        std::vector<std::int64_t> out{0, 0, 0, 0};
        if (st.step()) out = {st.int64(0), st.int64(1), st.int64(2), st.int64(3)};
        return out;
    }
    // (started_at, ended_at or "", source) of every session, oldest first.
    std::vector<std::string> sessions() {
        auto db = storage::db_health::open_connection(*storage::db_path());
        auto st = db.prepare("SELECT started_at, coalesce(ended_at, ''), coalesce(source, '') FROM tracking_sessions ORDER BY id");
        std::vector<std::string> out;
        while (st.step()) out.push_back(st.text(0) + "|" + st.text(1) + "|" + st.text(2));
        return out;
    }

    std::shared_ptr<SteppingInput> input_ = std::make_shared<SteppingInput>(clock);
    std::shared_ptr<platform::fake::FakeWindowSystem> windows_ = std::make_shared<platform::fake::FakeWindowSystem>();
    // The address of the active tab of the browser in front, asked through
    // the cache that the program uses.
    std::string browser_address;
    capture::BrowserUrlCache tabs{clock, [this](const std::string&) { return browser_address; }};
    std::optional<capture::CollectionLoop> loop;
    std::chrono::seconds wall_jump{0};
    std::string err;
};

TEST_F(CollectionLoopTest, TickIsHalfASecondWhileActiveAndThreeWhenIdle) {
    const auto t0 = clock.monotonic();
    run_ticks(1);
    EXPECT_EQ(clock.monotonic() - t0, 500ms);
    input_->idle = 30.0;
    run_ticks(1);
    EXPECT_EQ(clock.monotonic() - t0, 3500ms);
    input_->idle = std::numeric_limits<double>::quiet_NaN();
    run_ticks(1);
    EXPECT_EQ(clock.monotonic() - t0, 6500ms);
    EXPECT_EQ(tracking::COLLECTOR_HEARTBEAT_MILLIS.load(), util::time::unix_millis(clock.now()));
}

TEST_F(CollectionLoopTest, AFailingTickPrintsOneLineStillWaitsAndTheLoopGoesOn) {
    input_->fail = true;
    const auto t0 = clock.monotonic();
    run_ticks(2);
    EXPECT_EQ(count(err, "[Tarnwick] Collection tick failed: input gone\n"), 2) << err;
    EXPECT_EQ(clock.monotonic() - t0, 6s);  // the idle tick's wait, not a spin
    input_->fail = false;
    EXPECT_EQ(count(run_ticks(1), "trigger=interval"), 1);
}

using F = std::vector<std::int64_t>;

TEST_F(CollectionLoopTest, InputSecondsAreAddedUpPerWindowAndWrittenAtLeastEveryTenSeconds) {
    run_for(9s);  // samples at 0.5 s, 1.5 s ... 8.5 s
    EXPECT_EQ(figures("Editor", "notes.txt"), (F{0, 0, 0, 0}));
    run_for(2s);  // the sample at 10.5 s writes all eleven
    // One key onset (the first sample); a click read every second.
    EXPECT_EQ(figures("Editor", "notes.txt"), (F{11, 0, 1, 11}));
    run_for(3s);
    EXPECT_EQ(figures("Editor", "notes.txt"), (F{11, 0, 1, 11}));
    // Another window in front: the editor's three seconds are written.
    show("B", "t");
    run_for(1s);
    EXPECT_EQ(figures("Editor", "notes.txt"), (F{14, 0, 1, 14}));
    EXPECT_EQ(figures("B", "t"), (F{0, 0, 0, 0}));
    // The gate closes: what was counted is written.
    input_->idle = 40.0;
    shared.flags.tracking->store(false);
    run_ticks(1);
    EXPECT_EQ(figures("B", "t"), (F{1, 0, 0, 1}));
}

TEST_F(CollectionLoopTest, ABrowserTabsSecondsAreFiledUnderTheSiteInFrontWhenTheyWereSampled) {
    const std::string docs = "Plan - Google Docs - Google Chrome", news = "Today - News - Google Chrome";
    browser_address = "https://docs.example.com/d/1";
    show("Google Chrome", docs);
    run_for(3s);  // samples at 0.5 s, 1.5 s, 2.5 s
    // Another tab: another title, another site.
    browser_address = "https://news.example.org/today";
    show("Google Chrome", news);
    run_for(4s);  // samples at 3.5 s ... 6.5 s
    show("Editor", "notes.txt");
    run_for(1s);
    EXPECT_EQ(figures("Chrome+docs.example.com", docs), (F{3, 0, 1, 3}));
    EXPECT_EQ(figures("Chrome+news.example.org", news), (F{4, 0, 0, 4}));
    EXPECT_EQ(figures("Chrome+news.example.org", docs), (F{0, 0, 0, 0}));
}

TEST_F(CollectionLoopTest, TheOpenInputBatchIsWrittenWhenTheProgramQuits) {
    run_for(3s);  // samples at 0.5 s, 1.5 s, 2.5 s
    EXPECT_EQ(figures("Editor", "notes.txt"), (F{0, 0, 0, 0}));
    // What start-up does once the event loop has ended.
    loop->input_batch().write();
    EXPECT_EQ(figures("Editor", "notes.txt"), (F{3, 0, 1, 3}));
    loop->input_batch().write();  // nothing is open any more
    EXPECT_EQ(figures("Editor", "notes.txt"), (F{3, 0, 1, 3}));
}

TEST_F(CollectionLoopTest, WindowChangeNeedsFiveSecondsAndTheFirstWindowNeverCounts) {
    // The first gate tick makes the interval capture; the first window is no change.
    std::string out = run_for(10s);
    EXPECT_EQ(count(out, "trigger=interval"), 1);
    EXPECT_EQ(count(out, "trigger=window_change"), 0);

    struct Step {
        const char* app;
        std::chrono::milliseconds hold;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        int window_changes;
    };
    const Case cases[] = {
        {"back within 5 s", {{"B", 3s}, {"Editor", 6s}}, 0},
        {"B then C", {{"B", 3s}, {"C", 4500ms}}, 0},
        {"B then C held", {{"B", 3s}, {"C", 6s}}, 1},
        {"held 5 s", {{"D", 5500ms}}, 1},
    };
    for (const auto& c : cases) {
        out.clear();
        for (const auto& s : c.steps) {
            show(s.app, std::string(s.app) == "Editor" ? "notes.txt" : "t");
            out += run_for(s.hold);
        }
        EXPECT_EQ(count(out, "trigger=window_change"), c.window_changes) << c.name << "\n" << out;
        // Settle back on the editor for the next case.
        show("Editor", "notes.txt");
        run_for(6s);
    }
}

TEST_F(CollectionLoopTest, AWindowChangeAndADueIntervalInOneTickDebounceTheSecond) {
    run_for(6s);
    show("B", "t");
    run_for(5s);
    loop->state().last_periodic_capture = clock.monotonic() - 2h;
    const std::string out = run_ticks(1);
    EXPECT_EQ(count(out, "trigger=window_change"), 1) << out;
    EXPECT_NE(out.find("trigger=interval app=\"B\" title=\"t\" key="), std::string::npos) << out;
    EXPECT_NE(out.find("cache=n/a ttl=n/a debounce_skip=yes"), std::string::npos) << out;
}

TEST_F(CollectionLoopTest, HeartbeatAfterAWindowChangeCaptureNotAfterAnIntervalCapture) {
    run_for(6s);
    input_->step = 1s;  // every pointer read (sampling, capture snapshot) takes a second
    run_ticks(1);       // the interval capture of the first gate tick already ran; sampling only
    show("B", "t");
    for (int i = 0; i < 20 && loop->state().current_window_key != "B\nt"; ++i) run_ticks(1);
    ASSERT_EQ(loop->state().current_window_key, std::optional<std::string>("B\nt"));
    EXPECT_EQ(tracking::COLLECTOR_HEARTBEAT_MILLIS.load(), util::time::unix_millis(clock.now()));

    shared.capture_interval_secs->set(5);
    input_->step = 0s;
    run_for(6s);
    input_->step = 1s;
    loop->state().last_periodic_capture = clock.monotonic() - 10s;
    const auto before_tick = clock.now();
    const std::string out = run_ticks(1);
    ASSERT_EQ(count(out, "trigger=interval"), 1) << out;
    EXPECT_LT(tracking::COLLECTOR_HEARTBEAT_MILLIS.load(), util::time::unix_millis(clock.now()));
    EXPECT_EQ(tracking::COLLECTOR_HEARTBEAT_MILLIS.load(), util::time::unix_millis(before_tick + 500ms));
}

TEST_F(CollectionLoopTest, AWallClockMoreThanNinetySecondsAheadIsASleep) {
    tracking::open_tracking_session_safe(*storage::db_path(), util::time::now_rfc3339(clock), "startup_restore");
    run_ticks(2);
    loop->state().last_capture_attempt = clock.monotonic();
    wall_jump = 90s;
    std::string out = run_ticks(1);
    EXPECT_EQ(count(out, "Suspend/resume"), 0) << out;
    EXPECT_EQ(sessions().size(), 1u);

    loop->state().capture_cache.emplace(capture::build_capture_cache_key("a", "b", "c", "d", "e"),
                                        capture::Requested{clock.monotonic()});
    shared.offline_queue.enqueue({});
    shared.offline_queue.record_probe(clock.monotonic());
    const auto before = util::time::now_rfc3339(clock);
    wall_jump = 91s;
    out = run_ticks(1);
    const auto after = util::time::now_rfc3339(clock);
    EXPECT_NE(out.find("[Tarnwick] Suspend/resume: tracking session split at " + before + " (resume " + after + ")"),
              std::string::npos)
        << out;
    const auto rows = sessions();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NE(rows[0].find("|" + before + "|startup_restore"), std::string::npos) << rows[0];
    EXPECT_EQ(rows[1], after + "||sleep_resume");
    for (const auto& [k, entry] : loop->state().capture_cache) EXPECT_TRUE(std::holds_alternative<capture::Ready>(entry));
    EXPECT_FALSE(loop->state().last_capture_attempt.has_value());
    EXPECT_TRUE(shared.offline_queue.probe_due(clock.monotonic()));
    EXPECT_EQ(count(out, "[CaptureAttempt]"), 0);  // the sleep ends the tick
}

TEST_F(CollectionLoopTest, TrackingOffWithoutFailureOnlyKeepsTheHeartbeat) {
    shared.flags.tracking->store(false);
    const std::string out = run_for(10s);
    EXPECT_EQ(windows_->front_reads, 0);
    EXPECT_EQ(count(out, "[CaptureAttempt]"), 0);
    EXPECT_EQ(tracking::COLLECTOR_HEARTBEAT_MILLIS.load(), util::time::unix_millis(clock.now()));

    // An AI failure keeps capturing although tracking is off.
    shared.flags.llm_failed->store(true);
    const std::string retried = run_for(2s);
    EXPECT_EQ(count(retried, "trigger=interval"), 1);
}

TEST_F(CollectionLoopTest, WhileTrackingIsOffTheWindowSystemStandsByAtEveryTick) {
    run_ticks(2);
    EXPECT_EQ(windows_->stand_bys, 0);
    shared.flags.tracking->store(false);
    run_ticks(3);
    EXPECT_EQ(windows_->stand_bys, 3);
    shared.flags.tracking->store(true);
    const int reads = windows_->front_reads;
    run_ticks(2);
    EXPECT_EQ(windows_->stand_bys, 3);
    EXPECT_EQ(windows_->front_reads, reads + 2);
}

TEST_F(CollectionLoopTest, BlockedCaptureIsProbedEveryTenSecondsAndForceClearedAfterSixty) {
    // Probes fail (a capture error that blocks nothing by itself).
    tools.add("screencapture", "echo 'disk full' >&2; exit 2");
    shared.flags.screen_capture_blocked->store(true);
    shared.flags.capture_settings_error->store(true);
    shared.flags.paused_by_capture->store(true);
    shared.flags.tracking->store(false);

    std::string out = run_for(55s);
    EXPECT_TRUE(shared.flags.screen_capture_blocked->load());
    EXPECT_EQ(count(err, "Force-clearing"), 0);
    EXPECT_EQ(tools.calls("screencapture").size(), 12u);  // a probe of two tries every 10 s
    // Tick by tick up to the force-clear (the next capture may block again).
    for (int i = 0; i < 30 && count(err, "Force-clearing") == 0; ++i) run_ticks(1);
    EXPECT_NE(err.find("[Tarnwick] Force-clearing stale screen_capture_blocked after 60s (preflight granted)"),
              std::string::npos)
        << err;
    EXPECT_FALSE(shared.flags.screen_capture_blocked->load());
    EXPECT_FALSE(shared.flags.capture_settings_error->load());
    EXPECT_TRUE(shared.flags.tracking->load());
    EXPECT_FALSE(shared.flags.paused_by_capture->load());
    ASSERT_FALSE(sessions().empty());
    EXPECT_NE(sessions().back().find("|capture_force_resume"), std::string::npos);
    EXPECT_GE(events_named("tracking-status-changed"), 1u);
}

TEST_F(CollectionLoopTest, WithoutScreenAccessABlockIsNeverForceCleared) {
    shared.flags.screen_capture_blocked->store(true);
    shared.flags.paused_by_capture->store(true);
    shared.flags.tracking->store(false);
    access->granted = false;
    run_for(130s);
    EXPECT_TRUE(shared.flags.screen_capture_blocked->load());
    EXPECT_EQ(count(err, "Force-clearing"), 0);
    EXPECT_EQ(tools.calls("screencapture").size(), 0u);  // the probe stops at the system check
    EXPECT_GE(access->checks.load(), 13);
}

TEST_F(CollectionLoopTest, SuccessfulRecoveryProbeResumesTracking) {
    shared.flags.screen_capture_blocked->store(true);
    shared.flags.paused_by_capture->store(true);
    shared.flags.tracking->store(false);
    const std::string out = run_ticks(1);
    EXPECT_NE(out.find("[Tarnwick] Screen capture recovery probe succeeded"), std::string::npos) << out;
    EXPECT_FALSE(shared.flags.screen_capture_blocked->load());
    EXPECT_TRUE(shared.flags.tracking->load());
    EXPECT_EQ(events_named("screen-capture-permission-changed"), 1u);
    EXPECT_NE(sessions().back().find("|capture_recovery"), std::string::npos);
}

TEST_F(CollectionLoopTest, ProbeThenOneReplayPerTickThenCaptureAgain) {
    run_for(2s);
    const int rows_before = static_cast<int>(stored_rows());
    for (const char* app : {"A", "B", "C"}) {
        llm_offline_queue::PendingLlmJob job;
        job.fingerprint = app;
        job.app = app;
        job.window_title = "t";
        job.goal = "g";
        job.trigger = "interval";
        shared.offline_queue.enqueue(job);
    }
    loop->state().last_periodic_capture = clock.monotonic() - 2h;  // an interval capture is due throughout
    std::string out = run_ticks(1);
    EXPECT_NE(err.find("[LLM] Network probe succeeded; draining 3 queued job(s)"), std::string::npos) << err;
    EXPECT_EQ(proxy.requests_for("/health").size(), 1u);
    out += run_ticks(2);
    EXPECT_EQ(count(out, "[CaptureAttempt]"), 0) << out;
    EXPECT_EQ(stored_rows(), rows_before + 3);
    out = run_ticks(1);
    EXPECT_EQ(count(out, "trigger=interval"), 1) << out;
    const auto entries = log();
    ASSERT_GE(entries.size(), 4u);
    EXPECT_EQ(entries[entries.size() - 4].app, "A");
    EXPECT_EQ(entries[entries.size() - 3].app, "B");
    EXPECT_EQ(entries[entries.size() - 2].app, "C");
}

TEST_F(CollectionLoopTest, FailedProbeWaitsThirtySeconds) {
    proxy.set_down(true);
    shared.offline_queue.enqueue({});
    run_for(29s);
    EXPECT_EQ(count(err, "[LLM] Network still offline; deferring LLM calls (queue=1)"), 1) << err;
    run_for(2s);
    EXPECT_EQ(count(err, "Network still offline"), 2) << err;
}

TEST_F(CollectionLoopTest, TwoHundredAndFiveWindowsWhileDownKeepTheNewestTwoHundred) {
    run_for(2s);
    const auto rows_before = stored_rows();
    proxy.set_down(true);
    for (int i = 0; i < 205; ++i) {
        show("App" + std::to_string(i), "w");
        run_for(5500ms);
    }
    EXPECT_EQ(shared.offline_queue.len(), 200u);
    EXPECT_EQ(stored_rows(), rows_before);
    proxy.set_down(false);
    // The next probe, then one replay per tick.
    for (int i = 0; i < 600 && shared.offline_queue.len() > 0; ++i) run_ticks(1);
    EXPECT_EQ(shared.offline_queue.len(), 0u);
    auto db = storage::db_health::open_connection(*storage::db_path());
    auto st = db.prepare("SELECT count(DISTINCT app), sum(app IN ('App0', 'App1', 'App2', 'App3', 'App4')), sum(app = 'App5') "
                         "FROM capture_classifications WHERE app LIKE 'App%'");
    ASSERT_TRUE(st.step());
    EXPECT_EQ(st.int64(0), 200);
    EXPECT_EQ(st.int64(1), 0);  // the five oldest were never stored
    EXPECT_EQ(st.int64(2), 1);
}

}  // namespace
