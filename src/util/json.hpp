#pragma once
// The one JSON layer of the program.
//
// Reading is strict: one value, white space around it only, no object key
// given twice. Writing comes in two orders: `Value` keeps object keys in
// ascending order (untyped values), `Ordered` keeps them in insertion order
// (typed records write their fields in declared order). Both write compact or
// two-space pretty text with no trailing newline; invalid UTF-8 inside a text
// is written as U+FFFD instead of failing.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/result.hpp"

namespace util::json {

using Value = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// How the text "-0" reads: as the float -0.0 (the default, as for settings
// records), or as the integer 0 for callers that take any number written
// without a fraction or an exponent as an integer.
enum class NegativeZero { Float, Integer };

// What a key given twice in one object does: refuse the text (the default,
// for every record this program reads), or keep the last value (the untyped
// reading of the legacy record file).
enum class DuplicateKeys { Refuse, KeepLast };

// The deepest nesting of arrays and objects that `parse` accepts; the
// outermost value is level 1. Reading is iterative, but copying, comparing
// and writing a value recurse once per level (about 150 bytes of stack per
// level in an optimised build, several times that with sanitizers), so
// outside input nested tens of thousands of levels deep would overflow a
// thread's stack. 128 levels need at most a few hundred KiB even with large
// frames, far below a 2 MiB thread stack, and lie far above the 4 or so levels
// of anything this program or its services write.
inline constexpr int kMaxNesting = 128;

// Parses exactly one JSON value from the whole byte range. Refused: anything
// but white space after it (a NUL byte included), malformed text, nesting
// deeper than `kMaxNesting`, and (unless asked otherwise) a key given twice
// in one object. A number too large for a double is no error: it is checked
// for syntax and reads as an infinite float, which every reader below
// refuses, so that it fails only where a field is read from it.
Result<Value> parse(std::string_view text, NegativeZero negative_zero = NegativeZero::Float,
                    DuplicateKeys duplicate_keys = DuplicateKeys::Refuse);

// True when the text starts with the UTF-8 byte-order mark (EF BB BF), which
// the JSON library would skip instead of refusing.
inline bool starts_with_bom(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

std::string dump_compact(const Value& value);
std::string dump_compact(const Ordered& value);
std::string dump_pretty(const Value& value);
std::string dump_pretty(const Ordered& value);

// Pieces for hot writers that build large JSON texts by hand, in the same
// form as the writers above: a float (non-finite as null) and a string.
void append_float(std::string& out, double value);
void append_string(std::string& out, std::string_view text);

// Converts between the two orders (keys of an Ordered value come out sorted).
Value to_value(const Ordered& value);
Ordered to_ordered(const Value& value);

// How a value is named in a type error: `string "30"`, `floating point `30.0``,
// `integer `-1``, `boolean `true``, `null`, `map`, `sequence`.
std::string describe(const Value& value);
Error invalid_type(const Value& value, std::string_view expected);
Error invalid_value(const Value& value, std::string_view expected);

// Exact kind checks. Integers are accepted only from JSON integers (no
// fraction, no exponent) that fit the target; text only from JSON strings;
// floats only when finite (a number beyond a double's range is refused).
// `expected` names the target in the error ("u64", "a string", ...).
Result<std::string> read_string(const Value& v);
Result<bool> read_bool(const Value& v);
Result<std::uint64_t> read_u64(const Value& v);
Result<std::uint32_t> read_u32(const Value& v);
Result<std::int64_t> read_i64(const Value& v);
Result<double> read_f64(const Value& v);

// A record read by the common record rules: a JSON object keyed by field
// names (unknown keys skipped) or a JSON array of the field values in declared
// order (a short array lacks the trailing fields; a longer one is refused).
// Any other JSON value is refused as "invalid type: {}, expected struct {name}".
class Record {
public:
    static Result<Record> open(const Value& value, std::string name, std::vector<std::string> fields);

    // The field's value, or null when the record lacks it.
    const Value* get(std::string_view field) const;

    // The error for a missing required field: "missing field `{}`", or for
    // the array form "invalid length {n}, expected struct {name} with {count} elements".
    Error missing(std::string_view field) const;

    // Readers for the usual field shapes. A present null counts as a type
    // error except for optional fields.
    Result<std::string> required_string(std::string_view field) const;
    Result<std::string> string_or(std::string_view field, std::string fallback) const;
    Result<std::optional<std::string>> optional_string(std::string_view field) const;
    Result<std::uint64_t> required_u64(std::string_view field) const;
    Result<std::uint64_t> u64_or(std::string_view field, std::uint64_t fallback) const;
    Result<std::optional<std::uint32_t>> optional_u32(std::string_view field) const;
    Result<bool> bool_or(std::string_view field, bool fallback) const;

    const std::string& name() const { return name_; }

private:
    Record() = default;
    const Value* source_ = nullptr;
    std::string name_;
    std::vector<std::string> fields_;
    bool array_form_ = false;
};

}  // namespace util::json
