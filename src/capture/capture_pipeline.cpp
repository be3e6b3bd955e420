#include "capture/capture_pipeline.hpp"

#include <chrono>
#include <cstdio>
#include <unistd.h>

#include <fmt/format.h>

#include "capture/capture_record.hpp"
#include "capture/screen_text.hpp"
#include "capture/screenshot.hpp"
#include "capture/screenshot_copy.hpp"
#include "domain/activity_label.hpp"
#include "domain/capture_classification.hpp"
#include "llm/failure_reasons.hpp"
#include "tracking/hooks.hpp"
#include "tracking/llm_failure.hpp"
#include "util/text.hpp"

namespace capture {

namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;
using std::chrono::seconds;
using storage::capture_log::CaptureLogEntry;

constexpr auto kDebounce = seconds(2);
constexpr std::uint64_t kMinLifetimeSecs = 60;

// What one attempt works with besides its inputs.
struct Attempt {
    std::string provider;
    std::string model;
    CaptureCacheKey key;
    std::string fingerprint;
};

Attempt begin_attempt(const std::string& app, const std::string& title, const std::string& goal,
                      const settings::AiSettings& settings) {
    Attempt a;
    a.provider = util::text::to_lower(settings.provider);
    a.model = settings::resolved_llm_model(settings);
    a.key = build_capture_cache_key(app, title, goal, a.provider, a.model);
    a.fingerprint = cache_key_fingerprint(a.key);
    return a;
}

CaptureLogEntry log_entry(std::string_view status, std::string_view app, const Attempt& a,
                          const util::time::Clock& clock) {
    CaptureLogEntry e;
    e.timestamp = util::time::now_rfc3339(clock);
    e.status = status;
    e.app = app;
    e.provider = a.provider;
    e.model = a.model;
    return e;
}

std::chrono::nanoseconds age_of(util::time::Mono at, util::time::Mono now) {
    return at > now ? std::chrono::nanoseconds::zero() : now - at;
}

void flush_stdout() { std::fflush(stdout); }

// The three outcomes of a classification, shared by a fresh capture and a replay.
struct Classified {
    const Attempt& attempt;
    const std::string& app;
    const std::string& title;
    const std::string& goal;
    const std::string& screen_text;
    const std::string& screenshot_path;
    const domain::input_telemetry::InputTelemetry& telemetry;
    bool window_change;
    util::time::Mono started;
    std::uint64_t lifetime_secs;
};

void finish_classification(CaptureLoopState& state, const Classified& c,
                           const llm_classification::LlmClassificationResult& result, const CaptureShared& shared,
                           const CaptureEnvironment& env) {
    const auto& clock = env.services.clock;
    const std::string reason = verdict_text(result.value, "reason").value_or("");
    const std::uint64_t bytes = c.screen_text.size();

    if (!util::text::trim(result.raw_output).empty()) {
        tracking::clear_llm_classification_failure(shared.app, shared.tracking, shared.flags, shared.llm_notifier,
                                                   env.services);
        const std::int64_t score = verdict_integer(result.value, "relevance_score").value_or(0);
        const std::string category = verdict_text(result.value, "category").value_or("unclear");
        const std::string label = domain::activity_label::normalize_short_activity_label(
            verdict_text(result.value, "activity_label").value_or("Unknown"), c.app, c.title);
        const bool unrelated = domain::capture_classification::is_unrelated(category, score);

        const auto elapsed = duration_cast<milliseconds>(age_of(c.started, clock.monotonic())).count();
        const auto not_stored = append_record(c.goal, c.app, c.title, c.screen_text, c.screenshot_path, result.value,
                                              static_cast<std::uint64_t>(elapsed), shared.flags.off_task, clock);

        const auto now = clock.monotonic();
        prune_capture_cache(state.capture_cache, now, seconds(std::max(c.lifetime_secs, kMinLifetimeSecs)));
        state.capture_cache.insert_or_assign(c.attempt.key, Ready{category, reason, label, now, score, unrelated});
        tracking::append_window_activity(c.app, c.title, c.window_change, "analyzed", category, score, reason, label);

        // A row that could not be stored is not logged as a success, so that
        // every "success" line has its row.
        auto entry = log_entry(not_stored ? "error" : "success", c.app, c.attempt, clock);
        entry.screenshot_path = c.screenshot_path;
        entry.ocr_char_count = bytes;
        fill_estimates(entry, c.screen_text, c.attempt.provider);
        if (not_stored) entry.error = "capture not stored: " + *not_stored;
        entry.llm_input_prompt = result.prompt;
        entry.llm_output_raw = result.raw_output;
        storage::capture_log::append_capture_log(entry);
        return;
    }

    state.capture_cache.erase(c.attempt.key);
    if (llm_classification::is_recoverable_transport_failure(reason)) {
        enqueue_pending_llm_job(shared.queue, c.attempt.fingerprint, c.app, c.title, c.goal, c.screen_text,
                                c.telemetry, c.screenshot_path, c.attempt.provider, c.attempt.model, c.window_change,
                                clock);
        fmt::print(stderr, "[LLM] Transport failure ({}), queued for replay when online\n", reason);
        std::fflush(stderr);
        auto entry = log_entry("queued_offline", c.app, c.attempt, clock);
        entry.screenshot_path = c.screenshot_path;
        entry.ocr_char_count = bytes;
        entry.error = reason;
        entry.llm_input_prompt = result.prompt;
        entry.llm_output_raw = result.raw_output;
        storage::capture_log::append_capture_log(entry);
        return;
    }

    const std::string message =
        reason.empty() ? fmt::format("AI provider ({}) returned empty output", c.attempt.provider)
                       : fmt::format("AI provider ({}) returned empty output: {}", c.attempt.provider, reason);
    fmt::print(stderr, "[Capture Error] {}\n", message);
    std::fflush(stderr);
    tracking::handle_llm_classification_failure(shared.app, shared.tracking, shared.flags, shared.llm_notifier,
                                                llm_classification::is_transient_failure_reason(reason), env.services);
    auto entry = log_entry("error", c.app, c.attempt, clock);
    entry.screenshot_path = c.screenshot_path;
    entry.ocr_char_count = bytes;
    entry.error = message;
    entry.llm_input_prompt = result.prompt;
    storage::capture_log::append_capture_log(entry);
}

}  // namespace

std::string_view trigger_text(Trigger trigger) {
    return trigger == Trigger::WindowChange ? "window_change" : "interval";
}

void fill_estimates(CaptureLogEntry& entry, std::string_view screen_text, std::string_view provider) {
    const std::uint64_t t = (util::text::char_count(screen_text) + 3) / 4;
    double input_price = 0.2;
    double completion_cost = 0.00006;
    if (provider == "anthropic") {
        input_price = 0.8;
        completion_cost = 0.00048;
    } else if (provider == "openai") {
        input_price = 0.15;
        completion_cost = 0.000072;
    }
    entry.estimated_prompt_tokens = t + 160;
    entry.estimated_tokens = t + 280;
    entry.estimated_completion_tokens = 120;
    entry.estimated_cost_usd = static_cast<double>(t + 160) / 1'000'000.0 * input_price + completion_cost;
}

void run_capture_pipeline(const PipelineInputs& in, const CaptureShared& shared, const CaptureEnvironment& env) {
    const auto& clock = env.services.clock;
    const std::string& app = in.window.app;
    const std::string& title = in.window.title;
    const bool window_change = in.trigger == Trigger::WindowChange;

    // 1-3. Key, fingerprint and prune.
    const Attempt a = begin_attempt(app, title, in.goal, in.ai_settings);
    const auto now = clock.monotonic();
    const std::uint64_t lifetime_secs = std::max(in.lifetime_secs, kMinLifetimeSecs);
    const seconds lifetime(lifetime_secs);
    prune_capture_cache(in.state.capture_cache, now, lifetime);

    // 4-5. Debounce, then the cache.
    std::string cache_state = "miss";
    std::string ttl_detail = "expired";
    std::optional<std::string> skip;
    if (in.state.last_capture_attempt && age_of(*in.state.last_capture_attempt, now) <= kDebounce) {
        const auto remaining = duration_cast<milliseconds>(kDebounce - age_of(*in.state.last_capture_attempt, now));
        cache_state = "n/a";
        ttl_detail = "n/a";
        skip = fmt::format("debounce active ({}ms remaining)", remaining.count());
    } else if (!in.state.capture_cache.empty()) {
        if (auto it = in.state.capture_cache.find(a.key); it != in.state.capture_cache.end()) {
            if (const auto* requested = std::get_if<Requested>(&it->second)) {
                cache_state = "requested";
                ttl_detail = fmt::format("in_flight {}ms", duration_cast<milliseconds>(age_of(requested->since, now)).count());
                skip = "request in-flight";
            } else {
                const auto& ready = std::get<Ready>(it->second);
                const auto left = duration_cast<seconds>(lifetime - age_of(ready.cached_at, now));
                ttl_detail = fmt::format("valid {}s", left.count());
                if (window_change) {
                    cache_state = "hit";
                    skip = "cache hit";
                    shared.flags.off_task->store(ready.unrelated);
                    tracking::append_window_activity(app, title, true, "cached", ready.category, ready.relevance_score,
                                                     ready.reason, ready.activity_label);
                } else {
                    cache_state = "bypass_interval";
                }
            }
        }
    }

    // 6. The attempt line.
    fmt::print(stdout, "[CaptureAttempt] trigger={} app=\"{}\" title=\"{}\" key={} cache={} ttl={} debounce_skip={}\n",
               trigger_text(in.trigger), app, title, short_fingerprint(a.fingerprint), cache_state, ttl_detail,
               skip && skip->starts_with("debounce") ? "yes" : "no");
    flush_stdout();

    // 7. A skip.
    if (skip) {
        const char* status = skip->starts_with("debounce")            ? "skipped_debounce"
                             : skip->starts_with("request in-flight") ? "skipped_requested"
                                                                      : "skipped_cache";
        auto entry = log_entry(status, app, a, clock);
        entry.error = *skip;
        storage::capture_log::append_capture_log(entry);
        return;
    }

    // 8. An interval capture already waiting in the offline queue.
    if (!window_change && shared.queue.offline() && shared.queue.contains_fingerprint(a.fingerprint)) {
        auto entry = log_entry("queued_offline", app, a, clock);
        entry.error = fmt::format("already queued offline (pending={})", shared.queue.len());
        storage::capture_log::append_capture_log(entry);
        return;
    }

    // 9-11. Begin, snapshot the input, capture.
    in.state.last_capture_attempt = now;
    in.state.capture_cache.insert_or_assign(a.key, Requested{clock.monotonic()});
    const auto started = clock.monotonic();
    const domain::input_telemetry::InputTelemetry telemetry =
        tracking::collect_input_telemetry(in.telemetry_position, env.input);
    auto shot = capture_screenshot(in.window.window_number, in.window.bounds, clock);

    // 12. A failed screenshot.
    if (!shot) {
        const std::string& error = shot.error();
        in.state.capture_cache.erase(a.key);
        fmt::print(stderr, "[Capture Error] {}\n", error);
        std::fflush(stderr);
        const bool transient = permissions::is_transient_screen_capture_error(error);
        auto entry = log_entry(transient ? "skipped_transient" : "error", app, a, clock);
        entry.error = error;
        storage::capture_log::append_capture_log(entry);
        if (transient) return;
        const auto newly_denied = shared.permission_notifier.mark_denied_from_capture_error(error);
        if (!newly_denied) return;
        shared.flags.screen_capture_blocked->store(true);
        shared.flags.capture_settings_error->store(true);
        shared.flags.capture_transient->store(false);
        if (shared.app) {
            const auto status =
                tracking::tracking_status_from_flags(shared.tracking, shared.flags, env.services.screen_access);
            tracking::emit_tracking_status(*shared.app, status);
            env.services.hooks.refresh_tray(*shared.app, status.is_tracking);
        }
        if (*newly_denied) {
            permissions::request_screen_recording_access_once(env.services.screen_access);
            env.services.hooks.screen_capture_alert(permissions::kSettingsRequiredTitle,
                                                    permissions::kCaptureSettingsText);
        }
        return;
    }

    // 13-14. The kept copy and the screen text; the temporary file goes.
    const std::string png = *shot;
    const std::string stored_path = shared.store_screenshots.value->load() ? store_screenshot_copy(png, clock) : "";
    const std::string screen_text = read_screen_text(png, env.ocr_program);
    (void)::unlink(png.c_str());

    // 15. While the service is unreachable the classification waits.
    if (shared.queue.offline()) {
        in.state.capture_cache.erase(a.key);
        enqueue_pending_llm_job(shared.queue, a.fingerprint, app, title, in.goal, screen_text, telemetry, stored_path,
                                a.provider, a.model, window_change, clock);
        auto entry = log_entry("queued_offline", app, a, clock);
        entry.screenshot_path = stored_path;
        entry.ocr_char_count = screen_text.size();
        entry.error = fmt::format("queued offline (pending={})", shared.queue.len());
        storage::capture_log::append_capture_log(entry);
        return;
    }

    // 16-20. Classify and record the outcome.
    const std::string flow = tracking::recent_activity_flow();
    const auto result = llm_classification::classify_with_llm(app, title, in.goal, screen_text, flow, telemetry,
                                                              in.ai_settings, env.classification);
    finish_classification(in.state,
                          Classified{a, app, title, in.goal, screen_text, stored_path, telemetry, window_change, started,
                                     lifetime_secs},
                          result, shared, env);
}

void enqueue_pending_llm_job(const llm_offline_queue::LlmOfflineQueue& queue, const std::string& fingerprint,
                             const std::string& app, const std::string& window_title, const std::string& goal,
                             const std::string& screen_text, const domain::input_telemetry::InputTelemetry& telemetry,
                             const std::string& screenshot_path, const std::string& provider, const std::string& model,
                             bool window_change, const util::time::Clock& clock) {
    llm_offline_queue::PendingLlmJob job;
    job.fingerprint = fingerprint;
    job.app = app;
    job.window_title = window_title;
    job.goal = goal;
    job.screen_text = screen_text;
    job.recent_activity_flow = tracking::recent_activity_flow();
    job.screenshot_path = screenshot_path;
    job.provider = provider;
    job.model = model;
    job.trigger = window_change ? "window_change" : "interval";
    job.enqueued_at = clock.monotonic();
    job.telemetry = telemetry;
    queue.enqueue(std::move(job));
    fmt::print(stderr, "[LLM] Queued offline classification for {} (queue={})\n", short_fingerprint(fingerprint),
               queue.len());
    std::fflush(stderr);
}

void process_queued_llm_job(CaptureLoopState& state, llm_offline_queue::PendingLlmJob job,
                            const settings::AiSettings& ai_settings, std::uint64_t lifetime_secs,
                            const CaptureShared& shared, const CaptureEnvironment& env) {
    const auto& clock = env.services.clock;
    const Attempt a = begin_attempt(job.app, job.window_title, job.goal, ai_settings);
    const bool window_change = job.trigger == "window_change";
    const auto started = clock.monotonic();
    state.capture_cache.insert_or_assign(a.key, Requested{clock.monotonic()});
    const auto result = llm_classification::classify_with_llm(job.app, job.window_title, job.goal, job.screen_text,
                                                              job.recent_activity_flow, job.telemetry, ai_settings,
                                                              env.classification);
    finish_classification(state,
                          Classified{a, job.app, job.window_title, job.goal, job.screen_text, job.screenshot_path,
                                     job.telemetry, window_change, started, lifetime_secs},
                          result, shared, env);
}

}  // namespace capture
