#pragma once
// The offline queue: classifications deferred while the AI proxy service
// cannot be reached, replayed once its health endpoint answers again. In
// memory only; at most 200 jobs, oldest first.
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "domain/input_telemetry.hpp"
#include "util/guarded.hpp"
#include "util/time.hpp"

namespace llm_offline_queue {

inline constexpr std::size_t kMaxJobs = 200;
inline constexpr std::chrono::seconds kProbeEvery{30};

// One deferred classification.
struct PendingLlmJob {
    std::string fingerprint;
    std::string app;
    std::string window_title;
    std::string goal;
    std::string screen_text;
    std::string recent_activity_flow;
    std::string screenshot_path;
    std::string provider;
    std::string model;
    std::string trigger;  // "window_change" or "interval"
    util::time::Mono enqueued_at{};
    domain::input_telemetry::InputTelemetry telemetry;
};

struct QueueInner {
    std::deque<PendingLlmJob> jobs;
    std::optional<util::time::Mono> last_probe;
};

// A cheap handle; copies share the offline flag and the guarded job list.
// A lock marked failed reads as an empty queue, drops new jobs and reports
// a probe as due.
class LlmOfflineQueue {
public:
    LlmOfflineQueue();

    std::size_t len() const;
    bool contains_fingerprint(std::string_view fingerprint) const;
    // Replaces the queued job of the same fingerprint in place; otherwise
    // drops the oldest until 199 remain and appends. Marks the queue offline.
    void enqueue(PendingLlmJob job) const;
    // Offline and never probed, or 30 whole seconds since the last probe.
    bool probe_due(util::time::Mono now) const;

    // The collection loop's own uses.
    bool offline() const { return offline_->load(std::memory_order_relaxed); }
    void set_online() const { offline_->store(false, std::memory_order_relaxed); }
    // Records the start of a probe (nothing when the lock is marked failed).
    void record_probe(util::time::Mono at) const;
    // Forgets the last probe, so that one is due at once.
    void forget_probe() const;
    // Offline, or holding at least one job.
    bool offline_or_has_jobs() const { return offline() || len() > 0; }
    // Takes the oldest job off the list.
    std::optional<PendingLlmJob> take_oldest() const;

    // The jobs as they stand (for tests and diagnostics).
    std::deque<PendingLlmJob> snapshot() const;
    void break_lock() const { inner_->mark_failed(); }

private:
    std::shared_ptr<std::atomic<bool>> offline_;
    util::SharedGuarded<QueueInner> inner_;
};

// GET of the service's "/health": true when any HTTP answer arrives, whatever
// its status. The provider is not used for the request.
bool probe_network_connectivity(std::string_view provider);

}  // namespace llm_offline_queue
