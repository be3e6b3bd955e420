#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "util/siphash.hpp"

namespace {

// A message hashes the same however it is cut into writes: bytes, words and
// texts that start and end inside a word or on its edge.
TEST(SipHash, OneMessageAcrossAnyWrites) {
    std::string message;
    for (int i = 0; i < 61; ++i) message.push_back(static_cast<char>(i * 37 + 11));
    const std::uint64_t whole = util::siphash13(message);
    {
        util::SipHash13 h;
        for (char c : message) h.write_byte(static_cast<unsigned char>(c));
        EXPECT_EQ(h.finish(), whole) << "byte by byte";
    }
    for (std::size_t first = 0; first <= 20; ++first) {
        util::SipHash13 h;
        h.write(std::string_view(message).substr(0, first));
        std::size_t at = first;
        // A word, least significant byte first.
        std::uint64_t word = 0;
        for (int i = 0; i < 8; ++i) {
            word |= static_cast<std::uint64_t>(static_cast<unsigned char>(message[at + i])) << (8 * i);
        }
        h.write_u64(word);
        at += 8;
        h.write_byte(static_cast<unsigned char>(message[at++]));
        h.write(std::string_view(message).substr(at));
        EXPECT_EQ(h.finish(), whole) << first;
    }
    // And every byte counts.
    for (std::size_t i = 0; i < message.size(); ++i) {
        std::string other = message;
        other[i] = static_cast<char>(other[i] ^ 1);
        EXPECT_NE(util::siphash13(other), whole) << i;
    }
    EXPECT_NE(util::siphash13(message.substr(1)), whole);
    EXPECT_NE(util::siphash13(message, 1, 0), whole);
}

}  // namespace
