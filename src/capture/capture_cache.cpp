#include "capture/capture_cache.hpp"

#include <cstring>

#include <fmt/format.h>

namespace capture {

namespace {

constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// SipHash state fed one byte at a time through a 64-bit word buffer, so the
// fields and their separators hash as one continuous message.
class SipHash13 {
public:
    SipHash13(std::uint64_t k0, std::uint64_t k1)
        : v0_(k0 ^ 0x736f6d6570736575ULL),
          v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    void write(std::string_view bytes) {
        for (char c : bytes) write_byte(static_cast<unsigned char>(c));
    }

    void write_byte(unsigned char b) {
        tail_ |= static_cast<std::uint64_t>(b) << (8 * (length_ % 8));
        ++length_;
        if (length_ % 8 == 0) {
            compress(tail_);
            tail_ = 0;
        }
    }

    std::uint64_t finish() {
        const std::uint64_t last = tail_ | (static_cast<std::uint64_t>(length_ & 0xff) << 56);
        compress(last);
        v2_ ^= 0xff;
        round();
        round();
        round();
        return v0_ ^ v1_ ^ v2_ ^ v3_;
    }

private:
    void compress(std::uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }
    void round() {
        v0_ += v1_;
        v1_ = rotl(v1_, 13);
        v1_ ^= v0_;
        v0_ = rotl(v0_, 32);
        v2_ += v3_;
        v3_ = rotl(v3_, 16);
        v3_ ^= v2_;
        v0_ += v3_;
        v3_ = rotl(v3_, 21);
        v3_ ^= v0_;
        v2_ += v1_;
        v1_ = rotl(v1_, 17);
        v1_ ^= v2_;
        v2_ = rotl(v2_, 32);
    }

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;
    std::uint64_t length_ = 0;
};

std::uint64_t key_hash(const CaptureCacheKey& key) {
    SipHash13 h(0, 0);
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

std::uint64_t siphash13(std::string_view data, std::uint64_t k0, std::uint64_t k1) {
    SipHash13 h(k0, k1);
    h.write(data);
    return h.finish();
}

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
