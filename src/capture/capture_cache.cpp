#include "capture/capture_cache.hpp"

#include <fmt/format.h>

#include "util/siphash.hpp"

namespace capture {

namespace {

std::uint64_t key_hash(const CaptureCacheKey& key) {
    util::SipHash13 h;
    for (const std::string* field : {&key.app, &key.window_title, &key.goal, &key.provider, &key.model}) {
        h.write(*field);
        h.write_byte(0xff);
    }
    return h.finish();
}

}  // namespace

std::size_t CaptureCacheKeyHash::operator()(const CaptureCacheKey& key) const noexcept {
    return static_cast<std::size_t>(key_hash(key));
}

CaptureCacheKey build_capture_cache_key(std::string_view app, std::string_view window_title, std::string_view goal,
                                        std::string_view provider, std::string_view model) {
    return CaptureCacheKey{std::string(app), std::string(window_title), std::string(goal), std::string(provider),
                           std::string(model)};
}

std::string cache_key_fingerprint(const CaptureCacheKey& key) { return fmt::format("{:x}", key_hash(key)); }

std::string_view short_fingerprint(std::string_view fingerprint) { return fingerprint.substr(0, 8); }

void prune_capture_cache(CaptureCache& cache, util::time::Mono now, std::chrono::nanoseconds lifetime) {
    auto age = [now](util::time::Mono at) {
        return at > now ? util::time::Mono::duration::zero() : now - at;
    };
    std::erase_if(cache, [&](const auto& item) {
        if (const auto* requested = std::get_if<Requested>(&item.second)) {
            return std::chrono::duration_cast<std::chrono::seconds>(age(requested->since)) >= kRequestedEntryLimit;
        }
        return age(std::get<Ready>(item.second).cached_at) >= lifetime;
    });
}

void drop_requested_entries(CaptureCache& cache) {
    std::erase_if(cache, [](const auto& item) { return std::holds_alternative<Requested>(item.second); });
}

}  // namespace capture
