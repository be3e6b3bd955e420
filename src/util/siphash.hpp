#pragma once
// SipHash-1-3 (one compression round per 64-bit word, three finalisation
// rounds), fed as one continuous message through any number of writes.
#include <cstdint>
#include <string_view>

namespace util {

class SipHash13 {
public:
    explicit SipHash13(std::uint64_t k0 = 0, std::uint64_t k1 = 0)
        : v0_(k0 ^ 0x736f6d6570736575ULL),
          v1_(k1 ^ 0x646f72616e646f6dULL),
          v2_(k0 ^ 0x6c7967656e657261ULL),
          v3_(k1 ^ 0x7465646279746573ULL) {}

    void write(std::string_view bytes);
    void write_byte(unsigned char b);
    // The eight bytes of `v`, least significant first.
    void write_u64(std::uint64_t v);
    // The hash of everything written; ends the message (write no more).
    std::uint64_t finish();

private:
    static constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
    // Defined here so that the hot paths can inline them.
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
    void compress(std::uint64_t m) {
        v3_ ^= m;
        round();
        v0_ ^= m;
    }
    // The `count` (below 8) low bytes of `v`, least significant first.
    void write_short(std::uint64_t v, unsigned count);

    std::uint64_t v0_, v1_, v2_, v3_;
    std::uint64_t tail_ = 0;    // the bytes of the word being filled
    std::uint64_t length_ = 0;  // bytes written
};

// SipHash-1-3 of `data` under the key (k0, k1).
std::uint64_t siphash13(std::string_view data, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

}  // namespace util
