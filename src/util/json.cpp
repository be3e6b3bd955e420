#include "util/json.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

namespace util::json {
namespace {

struct DuplicateKey {
    std::string key;
};

template <class J>
std::string dump_with(const J& value, int indent) {
    return value.dump(indent, ' ', false, J::error_handler_t::replace);
}

// A float as error texts name it: the shortest digits that read back to the
// same value, laid out without an exponent ("18446744073709552000.0",
// "0.0001"), and ".0" after a whole number.
std::string float_text(double d) {
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    std::string out;
    if (!sci.empty() && sci.front() == '-') {
        out += '-';
        sci.remove_prefix(1);
    }
    const auto e_pos = sci.find('e');
    std::string digits;
    for (char c : sci.substr(0, e_pos)) {
        if (c != '.') digits += c;
    }
    int exponent = 0;
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
    // The decimal point goes after `point` digits (it may lie outside them).
    const int point = exponent + 1;
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else if (static_cast<std::size_t>(point) >= digits.size()) {
        out += digits;
        out.append(static_cast<std::size_t>(point) - digits.size(), '0');
        out += ".0";
    } else {
        out += digits.substr(0, static_cast<std::size_t>(point));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(point));
    }
    return out;
}

}  // namespace

Result<Value> parse(std::string_view text) {
    std::vector<std::unordered_set<std::string>> open_objects;
    auto callback = [&](int /*depth*/, Value::parse_event_t event, Value& parsed) {
        switch (event) {
            case Value::parse_event_t::object_start:
                open_objects.emplace_back();
                break;
            case Value::parse_event_t::object_end:
                if (!open_objects.empty()) open_objects.pop_back();
                break;
            case Value::parse_event_t::key: {
                auto key = parsed.get<std::string>();
                if (!open_objects.empty() && !open_objects.back().insert(key).second) {
                    throw DuplicateKey{key};
                }
                break;
            }
            case Value::parse_event_t::value:
                // "-0" is the one integer text the library keeps as a signed
                // zero; it reads as the float -0.0, not as an integer.
                if (parsed.is_number_integer() && !parsed.is_number_unsigned() && parsed.get<std::int64_t>() == 0) {
                    parsed = -0.0;
                }
                break;
            default:
                break;
        }
        return true;
    };
    try {
        return Value::parse(text.begin(), text.end(), callback, true, false);
    } catch (const DuplicateKey& dup) {
        return Error{fmt::format("duplicate field `{}`", dup.key)};
    } catch (const Value::exception& e) {
        std::string what = e.what();
        // Drop the library's "[json.exception.parse_error.101] " tag.
        if (auto pos = what.find("] "); what.rfind("[json.exception", 0) == 0 && pos != std::string::npos) {
            what.erase(0, pos + 2);
        }
        return Error{what};
    }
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
    if (v.is_number_float()) return v.get<double>();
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
