#include "util/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

#include "util/text.hpp"

namespace util::json {
namespace {

struct DuplicateKey {
    std::string key;
};

struct TooDeep {};

// A number of the text that lies beyond a double's range: the how-manieth
// scalar value it is, and its sign.
struct HugeNumber {
    std::size_t scalar_index = 0;
    bool negative = false;
};

// "line 3, column 7", as the library names a position: lines from 1, the
// column counts the bytes of the line up to and including the one meant.
std::string position_text(std::string_view text, std::size_t offset) {
    const std::string_view before = text.substr(0, offset);
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
    const std::size_t line_start = before.rfind('\n');
    const std::size_t column = offset - (line_start == std::string_view::npos ? 0 : line_start + 1) + 1;
    return fmt::format("line {}, column {}", line, column);
}

enum class Token { Open, Close, Key, Scalar, Number };

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Walks the tokens of a JSON text as the grammar splits them and hands each
// to `visit(token, begin, end)` until it answers false. Strings count as keys
// when a colon follows them, numbers are taken exactly by the grammar. Bytes
// that start no token are stepped over: the library refuses such text anyway.
template <class Visit>
void walk_tokens(std::string_view s, Visit visit) {
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = s[i];
        if (c == '{' || c == '[') {
            if (!visit(Token::Open, i, i + 1)) return;
            ++i;
        } else if (c == '}' || c == ']') {
            if (!visit(Token::Close, i, i + 1)) return;
            ++i;
        } else if (c == '"') {
            std::size_t j = i + 1;
            while (j < n && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
            j = std::min(j + 1, n);
            std::size_t k = j;
            while (k < n && (s[k] == ' ' || s[k] == '\t' || s[k] == '\n' || s[k] == '\r')) ++k;
            if (!visit(k < n && s[k] == ':' ? Token::Key : Token::Scalar, i, j)) return;
            i = j;
        } else if (c == '-' || is_digit(c)) {
            std::size_t j = i + (c == '-' ? 1 : 0);
            bool valid = j < n && is_digit(s[j]);
            if (valid && s[j] == '0') {
                ++j;
            } else {
                while (j < n && is_digit(s[j])) ++j;
            }
            if (valid && j < n && s[j] == '.') {
                valid = j + 1 < n && is_digit(s[j + 1]);
                j += 1;
                while (j < n && is_digit(s[j])) ++j;
            }
            if (valid && j < n && (s[j] == 'e' || s[j] == 'E')) {
                std::size_t k = j + 1;
                if (k < n && (s[k] == '+' || s[k] == '-')) ++k;
                valid = k < n && is_digit(s[k]);
                while (k < n && is_digit(s[k])) ++k;
                j = k;
            }
            if (!valid) return;  // the library stops here too
            if (!visit(Token::Number, i, j)) return;
            i = j;
        } else if (s.substr(i, 4) == "true" || s.substr(i, 4) == "null" || s.substr(i, 5) == "false") {
            const std::size_t j = i + (c == 'f' ? 5 : 4);
            if (!visit(Token::Scalar, i, j)) return;
            i = j;
        } else {
            ++i;
        }
    }
}

// True for a number text (by the JSON grammar) whose value lies beyond the
// largest double, which the library refuses instead of reading.
bool beyond_double(std::string_view number) {
    double d = 0;
    if (std::from_chars(number.data(), number.data() + number.size(), d).ec != std::errc::result_out_of_range) {
        return false;
    }
    // Out of range either way: too large, or too close to zero. The place of
    // the first significant digit against the decimal point tells which.
    if (number.front() == '-') number.remove_prefix(1);
    const std::size_t int_end = std::min(number.find_first_of(".eE"), number.size());
    const std::string_view int_part = number.substr(0, int_end);
    std::string_view frac_part;
    std::size_t exp_at = number.find_first_of("eE");
    if (int_end < number.size() && number[int_end] == '.') {
        frac_part = number.substr(int_end + 1, (exp_at == std::string_view::npos ? number.size() : exp_at) - int_end - 1);
    }
    long long exponent = 0;
    if (exp_at != std::string_view::npos) {
        std::string_view e = number.substr(exp_at + 1);
        const bool negative = !e.empty() && e.front() == '-';
        if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
        for (char c : e) exponent = std::min(exponent * 10 + (c - '0'), 1'000'000'000'000LL);
        if (negative) exponent = -exponent;
    }
    const std::size_t int_digits = int_part.size() - std::min(int_part.find_first_not_of('0'), int_part.size());
    long long magnitude = 0;  // the first significant digit stands at 10^(magnitude - 1)
    if (int_digits > 0) {
        magnitude = static_cast<long long>(int_digits) + exponent;
    } else {
        const std::size_t zeros = std::min(frac_part.find_first_not_of('0'), frac_part.size());
        magnitude = exponent - static_cast<long long>(zeros);
    }
    return magnitude > 0;
}

// Whether the number at [begin, end) is set off from its neighbours as a
// value must be: by the start or end of the text, white space, or the
// punctuation that may stand before or after a value. One that touches
// other text ("3-1e999") is no value of its own; patched to a 0, it would
// join the text before it ("30"), so it is left for the library to refuse.
bool stands_alone(std::string_view text, std::size_t begin, std::size_t end) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    const bool before = begin == 0 || space(text[begin - 1]) || text[begin - 1] == '[' || text[begin - 1] == ':' ||
                        text[begin - 1] == ',';
    const bool after = end == text.size() || space(text[end]) || text[end] == ']' || text[end] == '}' ||
                       text[end] == ',';
    return before && after;
}

// Where the text first opens an array or object one level deeper than allowed.
std::size_t too_deep_at(std::string_view text) {
    std::size_t at = 0;
    int depth = 0;
    walk_tokens(text, [&](Token token, std::size_t begin, std::size_t) {
        if (token == Token::Close) --depth;
        if (token != Token::Open) return true;
        at = begin;
        return ++depth <= kMaxNesting;
    });
    return at;
}

// The shortest decimal digits that read back to `d` (finite), and where the
// decimal point goes: after `point` digits (it may lie outside them).
struct Shortest {
    bool negative = false;
    std::string digits;
    int point = 0;
};

Shortest shortest_digits(double d) {
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    Shortest out;
    if (!sci.empty() && sci.front() == '-') {
        out.negative = true;
        sci.remove_prefix(1);
    }
    const auto e_pos = sci.find('e');
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') out.digits += c;
    }
    int exponent = 0;
    std::string_view exp_text = sci.substr(e_pos + 1);
    if (!exp_text.empty() && exp_text.front() == '+') exp_text.remove_prefix(1);
    std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
    out.point = exponent + 1;
    return out;
}

// Lays the digits out with the decimal point, without an exponent.
std::string positional(const Shortest& s) {
    std::string out = s.negative ? "-" : "";
    const auto n = static_cast<int>(s.digits.size());
    if (s.point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-s.point), '0');
        out += s.digits;
    } else if (s.point >= n) {
        out += s.digits;
        out.append(static_cast<std::size_t>(s.point - n), '0');
        out += ".0";
    } else {
        out += s.digits.substr(0, static_cast<std::size_t>(s.point));
        out += '.';
        out += s.digits.substr(static_cast<std::size_t>(s.point));
    }
    return out;
}

// A float as error texts name it: the shortest digits laid out without an
// exponent ("18446744073709552000.0", "0.0000001"), ".0" after a whole number.
std::string float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    return positional(shortest_digits(d));
}

// A float as the writers print it: the shortest digits, in plain notation
// from 1e-5 up to below 1e16 ("0.00005", "1000000000000000.0"), otherwise
// with an exponent ("1e-7", "1.5e300"); ".0" after a whole number.
std::string float_json_text(double d) {
    const double magnitude = std::fabs(d);
    if (magnitude == 0.0 || (magnitude >= 1e-5 && magnitude < 1e16)) {
        // Fast path: in this range the shortest fixed form is the layout.
        char buf[64];
        auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
        std::string out(buf, res.ptr);
        if (out.find('.') == std::string::npos) out += ".0";
        return out;
    }
    const Shortest s = shortest_digits(d);
    const auto n = static_cast<int>(s.digits.size());
    if (s.point > -5 && s.point <= 16) return positional(s);
    std::string out = s.negative ? "-" : "";
    out += s.digits.substr(0, 1);
    if (n > 1) {
        out += '.';
        out += s.digits.substr(1);
    }
    out += fmt::format("e{}", s.point - 1);
    return out;
}

// Rewrites every float of the library's output in our float form; texts and
// integers stay as they are.
std::string rewrite_floats(const std::string& dumped) {
    std::string out;
    out.reserve(dumped.size());
    std::size_t i = 0;
    while (i < dumped.size()) {
        const char c = dumped[i];
        if (c == '"') {
            std::size_t j = i + 1;
            while (j < dumped.size() && dumped[j] != '"') j += dumped[j] == '\\' ? 2 : 1;
            out.append(dumped, i, j + 1 - i);
            i = j + 1;
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            std::size_t j = i + 1;
            bool is_float = false;
            while (j < dumped.size() && std::string_view("0123456789.eE+-").find(dumped[j]) != std::string_view::npos) {
                is_float |= dumped[j] == '.' || dumped[j] == 'e' || dumped[j] == 'E';
                ++j;
            }
            double d = 0;
            if (is_float && std::from_chars(dumped.data() + i, dumped.data() + j, d).ec == std::errc()) {
                out += float_json_text(d);
            } else {
                out.append(dumped, i, j - i);
            }
            i = j;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

template <class J>
std::string dump_with(const J& value, int indent) {
    return rewrite_floats(value.dump(indent, ' ', false, J::error_handler_t::replace));
}

}  // namespace

Result<Value> parse(std::string_view text, NegativeZero negative_zero, DuplicateKeys duplicate_keys) {
    // The library skips a leading UTF-8 byte-order mark; it is no white
    // space, so a text that starts with one holds no JSON value there.
    if (starts_with_bom(text)) return Error{"expected value at line 1 column 1"};

    // Numbers beyond a double's range would fail the whole text in the
    // library; they are handed to it as a plain 0 of the same length (so
    // that positions in error texts stay true) and turned into an infinite
    // float when the library delivers that value.
    std::string patched;
    std::vector<HugeNumber> huge;
    std::size_t scalar_count = 0;
    walk_tokens(text, [&](Token token, std::size_t begin, std::size_t end) {
        if (token == Token::Number && stands_alone(text, begin, end) &&
            beyond_double(text.substr(begin, end - begin))) {
            if (patched.empty()) patched.assign(text);
            patched[begin] = '0';
            std::fill(patched.begin() + static_cast<std::ptrdiff_t>(begin) + 1,
                      patched.begin() + static_cast<std::ptrdiff_t>(end), ' ');
            huge.push_back({scalar_count, text[begin] == '-'});
        }
        if (token == Token::Scalar || token == Token::Number) ++scalar_count;
        return true;
    });
    const std::string_view input = huge.empty() ? text : std::string_view(patched);

    std::vector<std::unordered_set<std::string>> open_objects;
    std::size_t scalars_seen = 0;
    std::size_t next_huge = 0;
    auto callback = [&](int depth, Value::parse_event_t event, Value& parsed) {
        switch (event) {
            case Value::parse_event_t::object_start:
            case Value::parse_event_t::array_start:
                // `depth` counts the arrays and objects around this one.
                if (depth >= kMaxNesting) throw TooDeep{};
                if (event == Value::parse_event_t::object_start && duplicate_keys == DuplicateKeys::Refuse) {
                    open_objects.emplace_back();
                }
                break;
            case Value::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Value::parse_event_t::key: {
                if (duplicate_keys != DuplicateKeys::Refuse) break;
                auto key = parsed.get<std::string>();
                if (!open_objects.empty() && !open_objects.back().insert(key).second) {
                    throw DuplicateKey{key};
                }
                break;
            }
            case Value::parse_event_t::value:
                if (next_huge < huge.size() && huge[next_huge].scalar_index == scalars_seen) {
                    const double inf = std::numeric_limits<double>::infinity();
                    parsed = huge[next_huge++].negative ? -inf : inf;
                } else if (negative_zero == NegativeZero::Float && parsed.is_number_integer() &&
                           !parsed.is_number_unsigned() && parsed.get<std::int64_t>() == 0) {
                    // "-0" is the one integer text the library keeps as a
                    // signed zero; unless asked otherwise it reads as -0.0.
                    parsed = -0.0;
                }
                ++scalars_seen;
                break;
            default:
                break;
        }
        return true;
    };
    try {
        Value value = Value::parse(input.begin(), input.end(), callback, true, false);
        // The library takes a NUL byte for the end of its input, so a value
        // followed by a NUL and more text would pass; a NUL is no white space.
        if (auto nul = text.find('\0'); nul != std::string_view::npos) {
            return Error{fmt::format(
                "parse error at {}: syntax error while parsing value - unexpected NUL byte; expected end of input",
                position_text(text, nul))};
        }
        return value;
    } catch (const DuplicateKey& dup) {
        return Error{fmt::format("duplicate field `{}`", dup.key)};
    } catch (const TooDeep&) {
        return Error{fmt::format("parse error at {}: nesting deeper than {} levels",
                                 position_text(text, too_deep_at(text)), kMaxNesting)};
    } catch (const Value::exception& e) {
        std::string what = e.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (auto pos = what.find("] "); what.rfind("[json.exception", 0) == 0 && pos != std::string::npos) {
            what.erase(0, pos + 2);
        }
        return Error{what};
    }
}

void append_float(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    out += float_json_text(value);
}

void append_string(std::string& out, std::string_view text) {
    // Text that is not valid UTF-8 takes the library's path, which puts
    // U+FFFD in place of each bad sequence.
    if (!util::text::is_valid_utf8(text)) {
        out += dump_compact(Value(std::string(text)));
        return;
    }
    // As the library writes a valid text: the quote, the backslash and the
    // control characters escaped (\b \t \n \f \r by name, others as \u00xx
    // in lower case), everything else as it stands.
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(text, run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
        }
    }
    out.append(text, run, text.size() - run);
    out += '"';
}

void append_integer(std::string& out, std::int64_t value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

void append_integer(std::string& out, std::uint64_t value) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

std::string dump_compact(const Value& value) { return dump_with(value, -1); }
std::string dump_compact(const Ordered& value) { return dump_with(value, -1); }
std::string dump_pretty(const Value& value) { return dump_with(value, 2); }
std::string dump_pretty(const Ordered& value) { return dump_with(value, 2); }

Value to_value(const Ordered& value) {
    switch (value.type()) {
        case Ordered::value_t::object: {
            Value out = Value::object();
            for (const auto& [k, v] : value.items()) out[k] = to_value(v);
            return out;
        }
        case Ordered::value_t::array: {
            Value out = Value::array();
            for (const auto& v : value) out.push_back(to_value(v));
            return out;
        }
        case Ordered::value_t::string: return value.get<std::string>();
        case Ordered::value_t::boolean: return value.get<bool>();
        case Ordered::value_t::number_integer: return value.get<std::int64_t>();
        case Ordered::value_t::number_unsigned: return value.get<std::uint64_t>();
        case Ordered::value_t::number_float: return value.get<double>();
        default: return nullptr;
    }
}

Ordered to_ordered(const Value& value) {
    switch (value.type()) {
        case Value::value_t::object: {
            Ordered out = Ordered::object();
            for (const auto& [k, v] : value.items()) out[k] = to_ordered(v);
            return out;
        }
        case Value::value_t::array: {
            Ordered out = Ordered::array();
            for (const auto& v : value) out.push_back(to_ordered(v));
            return out;
        }
        case Value::value_t::string: return value.get<std::string>();
        case Value::value_t::boolean: return value.get<bool>();
        case Value::value_t::number_integer: return value.get<std::int64_t>();
        case Value::value_t::number_unsigned: return value.get<std::uint64_t>();
        case Value::value_t::number_float: return value.get<double>();
        default: return nullptr;
    }
}

std::string describe(const Value& value) {
    switch (value.type()) {
        case Value::value_t::null: return "null";
        case Value::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
        case Value::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Value::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Value::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case Value::value_t::string: return fmt::format("string {}", dump_compact(value));
        case Value::value_t::array: return "sequence";
        case Value::value_t::object: return "map";
        default: return "unit value";
    }
}

Error invalid_type(const Value& value, std::string_view expected) {
    return Error{fmt::format("invalid type: {}, expected {}", describe(value), expected)};
}

Error invalid_value(const Value& value, std::string_view expected) {
    return Error{fmt::format("invalid value: {}, expected {}", describe(value), expected)};
}

Result<std::string> read_string(const Value& v) {
    if (!v.is_string()) return invalid_type(v, "a string");
    return v.get<std::string>();
}

Result<bool> read_bool(const Value& v) {
    if (!v.is_boolean()) return invalid_type(v, "a boolean");
    return v.get<bool>();
}

namespace {
template <class U>
Result<U> read_unsigned(const Value& v, std::string_view expected) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > std::numeric_limits<U>::max()) return invalid_value(v, expected);
        return static_cast<U>(n);
    }
    if (v.is_number_integer()) return invalid_value(v, expected);  // negative
    return invalid_type(v, expected);
}
}  // namespace

Result<std::uint64_t> read_u64(const Value& v) { return read_unsigned<std::uint64_t>(v, "u64"); }
Result<std::uint32_t> read_u32(const Value& v) { return read_unsigned<std::uint32_t>(v, "u32"); }

Result<std::int64_t> read_i64(const Value& v) {
    if (v.is_number_unsigned()) {
        auto n = v.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return invalid_value(v, "i64");
        return static_cast<std::int64_t>(n);
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    return invalid_type(v, "i64");
}

Result<double> read_f64(const Value& v) {
    if (v.is_number_float()) {
        // Only a number beyond a double's range reads as infinite.
        if (!std::isfinite(v.get<double>())) return invalid_value(v, "f64");
        return v.get<double>();
    }
    if (v.is_number_unsigned()) return static_cast<double>(v.get<std::uint64_t>());
    if (v.is_number_integer()) return static_cast<double>(v.get<std::int64_t>());
    return invalid_type(v, "f64");
}

Result<Record> Record::open(const Value& value, std::string name, std::vector<std::string> fields) {
    if (!value.is_object() && !value.is_array()) {
        return invalid_type(value, fmt::format("struct {}", name));
    }
    if (value.is_array() && value.size() > fields.size()) {
        return Error{fmt::format("invalid length {}, expected fewer elements in array", value.size())};
    }
    Record r;
    r.source_ = &value;
    r.name_ = std::move(name);
    r.fields_ = std::move(fields);
    r.array_form_ = value.is_array();
    return r;
}

const Value* Record::get(std::string_view field) const {
    if (!array_form_) {
        auto it = source_->find(field);
        return it == source_->end() ? nullptr : &*it;
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
        if (fields_[i] == field) return i < source_->size() ? &(*source_)[i] : nullptr;
    }
    return nullptr;
}

Error Record::missing(std::string_view field) const {
    if (!array_form_) return Error{fmt::format("missing field `{}`", field)};
    return Error{fmt::format("invalid length {}, expected struct {} with {} elements", source_->size(), name_,
                             fields_.size())};
}

Result<std::string> Record::required_string(std::string_view field) const {
    const Value* v = get(field);
    if (!v) return missing(field);
    return read_string(*v);
}

Result<std::string> Record::string_or(std::string_view field, std::string fallback) const {
    const Value* v = get(field);
    if (!v) return fallback;
    return read_string(*v);
}

Result<std::optional<std::string>> Record::optional_string(std::string_view field) const {
    const Value* v = get(field);
    if (!v || v->is_null()) return std::optional<std::string>{};
    auto s = read_string(*v);
    if (!s) return Error{s.error()};
    return std::optional<std::string>{std::move(s).value()};
}

Result<std::uint64_t> Record::required_u64(std::string_view field) const {
    const Value* v = get(field);
    if (!v) return missing(field);
    return read_u64(*v);
}

Result<std::uint64_t> Record::u64_or(std::string_view field, std::uint64_t fallback) const {
    const Value* v = get(field);
    if (!v) return fallback;
    return read_u64(*v);
}

Result<std::optional<std::uint32_t>> Record::optional_u32(std::string_view field) const {
    const Value* v = get(field);
    if (!v || v->is_null()) return std::optional<std::uint32_t>{};
    auto n = read_u32(*v);
    if (!n) return Error{n.error()};
    return std::optional<std::uint32_t>{*n};
}

Result<bool> Record::bool_or(std::string_view field, bool fallback) const {
    const Value* v = get(field);
    if (!v) return fallback;
    return read_bool(*v);
}

}  // namespace util::json
