#include "util/siphash.hpp"

#include <cstddef>

namespace util {

namespace {

// The `n` (at most 8) bytes at `p` as a little-endian word.
std::uint64_t load_le(const char* p, std::size_t n) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < n; ++i) m |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
    return m;
}

}  // namespace

void SipHash13::write_u64(std::uint64_t v) {
    const unsigned filled = 8 * static_cast<unsigned>(length_ % 8);  // bits of the word begun
    length_ += 8;
    if (filled == 0) {
        compress(v);
        return;
    }
    // The low bytes complete the word begun, the high ones begin the next.
    compress(tail_ | v << filled);
    tail_ = v >> (64 - filled);
}

void SipHash13::write_short(std::uint64_t v, unsigned count) {
    const unsigned filled = 8 * static_cast<unsigned>(length_ % 8);
    length_ += count;
    tail_ |= v << filled;
    if (filled + 8 * count >= 64) {  // the word is full (then filled > 0)
        compress(tail_);
        tail_ = v >> (64 - filled);
    }
}

void SipHash13::write_byte(unsigned char b) { write_short(b, 1); }

void SipHash13::write(std::string_view bytes) {
    const char* p = bytes.data();
    std::size_t n = bytes.size();
    for (; n >= 8; p += 8, n -= 8) write_u64(load_le(p, 8));
    if (n > 0) write_short(load_le(p, n), static_cast<unsigned>(n));
}

std::uint64_t SipHash13::finish() {
    compress(tail_ | (static_cast<std::uint64_t>(length_ & 0xff) << 56));
    v2_ ^= 0xff;
    round();
    round();
    round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
}

std::uint64_t siphash13(std::string_view data, std::uint64_t k0, std::uint64_t k1) {
    SipHash13 h(k0, k1);
    h.write(data);
    return h.finish();
}

}  // namespace util
