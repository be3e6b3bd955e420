#include "util/base64.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace util::base64 {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::uint8_t kInvalid = 0xFF;
constexpr char kPad = '=';

constexpr std::array<std::uint8_t, 256> make_table() {
    std::array<std::uint8_t, 256> table{};
    for (auto& v : table) v = kInvalid;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
    return table;
}
constexpr auto kTable = make_table();

Error invalid_symbol(std::size_t offset, unsigned char byte) {
    return make_error(fmt::format("Invalid symbol {}, offset {}.", byte, offset));
}

}  // namespace

std::string encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t n = (at(i) << 16) | (rest == 2 ? at(i + 1) << 8 : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : kPad;
        out += kPad;
    }
    return out;
}

Result<std::string> decode(std::string_view text) {
    const std::size_t len = text.size();
    const std::size_t rem = len % 4;
    auto byte_at = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };

    // A lone trailing symbol that is not in the alphabet (a line break, say)
    // is named before anything else.
    if (rem == 1) {
        const unsigned char last = byte_at(len - 1);
        if (last != kPad && kTable[last] == kInvalid) return invalid_symbol(len - 1, last);
    }

    // Every whole group but the last carries no padding.
    const std::size_t body = rem == 0 ? (len >= 4 ? len - 4 : 0) : len - rem;
    std::string out;
    out.reserve(len / 4 * 3 + 3);
    for (std::size_t i = 0; i < body; i += 4) {
        std::uint32_t n = 0;
        for (std::size_t k = i; k < i + 4; ++k) {
            const std::uint8_t v = kTable[byte_at(k)];
            if (v == kInvalid) return invalid_symbol(k, byte_at(k));
            n = (n << 6) | v;
        }
        out += static_cast<char>((n >> 16) & 0xFF);
        out += static_cast<char>((n >> 8) & 0xFF);
        out += static_cast<char>(n & 0xFF);
    }

    // The last group: up to four symbols, then only padding.
    std::array<std::uint8_t, 4> morsels{};
    std::size_t count = 0;
    std::size_t pads = 0;
    std::size_t first_pad = 0;
    unsigned char last_symbol = 0;
    for (std::size_t k = body; k < len; ++k) {
        const unsigned char b = byte_at(k);
        const std::size_t index = k - body;
        if (b == kPad) {
            if (index < 2) return invalid_symbol(k, b);
            if (pads == 0) first_pad = k;
            ++pads;
            continue;
        }
        if (pads > 0) return invalid_symbol(first_pad, kPad);
        const std::uint8_t v = kTable[b];
        if (v == kInvalid) return invalid_symbol(k, b);
        last_symbol = b;
        morsels[count++] = v;
    }
    if (len > 0 && count < 2) return make_error(fmt::format("Invalid input length: {}", body + count));
    if ((pads + count) % 4 != 0) return make_error("Invalid padding");
    if (count == 0) return out;

    const std::size_t tail_bytes = count * 6 / 8;
    const std::uint32_t n = (std::uint32_t(morsels[0]) << 26) | (std::uint32_t(morsels[1]) << 20) |
                            (std::uint32_t(morsels[2]) << 14) | (std::uint32_t(morsels[3]) << 8);
    const std::uint32_t unused = ~std::uint32_t(0) >> (tail_bytes * 8);
    if ((n & unused) != 0) {
        return make_error(fmt::format("Invalid last symbol {}, offset {}.", last_symbol, body + count - 1));
    }
    for (std::size_t k = 0; k < tail_bytes; ++k) out += static_cast<char>((n >> (24 - 8 * k)) & 0xFF);
    return out;
}

}  // namespace util::base64
