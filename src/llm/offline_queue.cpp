#include "llm/offline_queue.hpp"

#include <algorithm>

#include "llm/llm_client.hpp"

namespace llm_offline_queue {

LlmOfflineQueue::LlmOfflineQueue()
    : offline_(std::make_shared<std::atomic<bool>>(false)), inner_(util::make_guarded(QueueInner{})) {}

std::size_t LlmOfflineQueue::len() const {
    return inner_->with([](QueueInner& q) { return q.jobs.size(); }).value_or(0);
}

bool LlmOfflineQueue::contains_fingerprint(std::string_view fingerprint) const {
    return inner_
        ->with([&](QueueInner& q) {
            return std::any_of(q.jobs.begin(), q.jobs.end(),
                               [&](const PendingLlmJob& j) { return j.fingerprint == fingerprint; });
        })
        .value_or(false);
}

void LlmOfflineQueue::enqueue(PendingLlmJob job) const {
    inner_->with([&](QueueInner& q) {
        auto same = std::find_if(q.jobs.begin(), q.jobs.end(),
                                 [&](const PendingLlmJob& j) { return j.fingerprint == job.fingerprint; });
        if (same != q.jobs.end()) {
            *same = std::move(job);
        } else {
            while (q.jobs.size() >= kMaxJobs) q.jobs.pop_front();
            q.jobs.push_back(std::move(job));
        }
        offline_->store(true, std::memory_order_relaxed);
    });
}

bool LlmOfflineQueue::probe_due(util::time::Mono now) const {
    if (!offline()) return false;
    return inner_
        ->with([&](QueueInner& q) {
            if (!q.last_probe) return true;
            const auto elapsed = *q.last_probe > now ? util::time::Mono::duration::zero() : now - *q.last_probe;
            return std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= kProbeEvery;
        })
        .value_or(true);
}

void LlmOfflineQueue::record_probe(util::time::Mono at) const {
    inner_->with([&](QueueInner& q) { q.last_probe = at; });
}

void LlmOfflineQueue::forget_probe() const {
    inner_->with([](QueueInner& q) { q.last_probe.reset(); });
}

std::optional<PendingLlmJob> LlmOfflineQueue::take_oldest() const {
    return inner_
        ->with([](QueueInner& q) -> std::optional<PendingLlmJob> {
            if (q.jobs.empty()) return std::nullopt;
            PendingLlmJob job = std::move(q.jobs.front());
            q.jobs.pop_front();
            return job;
        })
        .value_or(std::nullopt);
}

std::deque<PendingLlmJob> LlmOfflineQueue::snapshot() const {
    return inner_->with([](QueueInner& q) { return q.jobs; }).value_or(std::deque<PendingLlmJob>{});
}

bool probe_network_connectivity(std::string_view /*provider*/) { return llm_client::probe_api_connectivity(); }

}  // namespace llm_offline_queue
