#pragma once
// The capture cache: per window and classification set-up, whether a capture
// is in flight and the last verdict, so that returning to a window does not
// ask the model again while its verdict is fresh. Also the loop state that
// the collection loop owns and lends to the pipeline and the replay. Used on
// the collection loop's thread only; nothing here takes a lock.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>

#include "util/time.hpp"

namespace capture {

// App, window title, goal, lower-cased provider and model, compared byte for byte.
struct CaptureCacheKey {
    std::string app;
    std::string window_title;
    std::string goal;
    std::string provider;
    std::string model;
    friend bool operator==(const CaptureCacheKey&, const CaptureCacheKey&) = default;
};

struct CaptureCacheKeyHash {
    std::size_t operator()(const CaptureCacheKey& key) const noexcept;
};

// A capture for the key began at `since` and has not finished.
struct Requested {
    util::time::Mono since;
    friend bool operator==(const Requested&, const Requested&) = default;
};

// The verdict stored at `cached_at`.
struct Ready {
    std::string category;
    std::string reason;
    std::string activity_label;
    util::time::Mono cached_at;
    std::int64_t relevance_score = 0;
    bool unrelated = false;
    friend bool operator==(const Ready&, const Ready&) = default;
};

using CacheEntryState = std::variant<Requested, Ready>;
using CaptureCache = std::unordered_map<CaptureCacheKey, CacheEntryState, CaptureCacheKeyHash>;

// The collection loop's state lent to the pipeline and the replay.
struct CaptureLoopState {
    std::optional<std::string> current_window_key;
    std::optional<std::string> pending_window_key;
    std::optional<util::time::Mono> pending_since;
    std::optional<util::time::Mono> last_capture_attempt;
    std::optional<util::time::Mono> last_periodic_capture;
    std::optional<util::time::Mono> last_telemetry;
    CaptureCache capture_cache;
};

// A `Requested` entry this old or older is dropped by the prune.
inline constexpr std::chrono::seconds kRequestedEntryLimit{35};

CaptureCacheKey build_capture_cache_key(std::string_view app, std::string_view window_title, std::string_view goal,
                                        std::string_view provider, std::string_view model);

// SipHash-1-3 with the all-zero key over the five fields' UTF-8 bytes, each
// followed by the byte 0xFF (which never occurs in UTF-8, so the field
// boundaries are unambiguous), written in lower-case hexadecimal without
// leading zeros.
std::string cache_key_fingerprint(const CaptureCacheKey& key);

// The first eight characters of a fingerprint (all of it when shorter), as
// the log lines show it.
std::string_view short_fingerprint(std::string_view fingerprint);

// Removes `Requested` entries aged 35 whole seconds or more and `Ready`
// entries whose age has reached `lifetime` (an entry stamped after `now` is
// aged 0).
void prune_capture_cache(CaptureCache& cache, util::time::Mono now, std::chrono::nanoseconds lifetime);

// Removes every `Requested` entry.
void drop_requested_entries(CaptureCache& cache);

}  // namespace capture
