#pragma once
// Standard Base64 (alphabet with "+" and "/", "=" padding).
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace util::base64 {

// The padded standard encoding of `bytes`.
std::string encode(std::string_view bytes);

// Strict decoding: padding required and canonical, no white space or other
// characters inside, no stray bits in the last symbol. The error describes
// the first fault found:
//   "Invalid symbol {byte}, offset {n}."       a byte outside the alphabet, or "=" out of place
//   "Invalid input length: {n}"                 one symbol alone in the last group
//   "Invalid last symbol {byte}, offset {n}."   the last symbol carries bits that encode nothing
//   "Invalid padding"                           padding missing or too long
// Bytes are written as decimal numbers.
Result<std::string> decode(std::string_view text);

}  // namespace util::base64
