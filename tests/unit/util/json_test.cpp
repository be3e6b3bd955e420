#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <fmt/format.h>

#include "util/json.hpp"

namespace json = util::json;

namespace {

json::Value parsed(std::string_view text) {
    auto v = json::parse(text);
    EXPECT_TRUE(v.ok()) << text << ": " << (v.ok() ? "" : v.error());
    return v.ok() ? *v : json::Value();
}

}  // namespace

TEST(JsonParse, RefusesDuplicateKeysAtAnyDepth) {
    struct Case {
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {R"({"a":1,"a":2})", "duplicate field `a`"},
        {R"({"x":{"goal":"a","goal":"b"}})", "duplicate field `goal`"},
        {R"([1,{"k":null,"j":0,"k":true}])", "duplicate field `k`"},
    };
    for (const auto& c : cases) {
        auto v = json::parse(c.text);
        ASSERT_FALSE(v.ok()) << c.text;
        EXPECT_EQ(v.error(), c.error) << c.text;
    }
    // The same key in two different objects is no duplicate.
    EXPECT_TRUE(json::parse(R"([{"a":1},{"a":2},{"b":{"a":3}}])").ok());
}

TEST(JsonParse, RefusesTrailingTextAndMalformedInput) {
    for (const char* text : {R"({"a":1} x)", R"({"a":1}{})", "1 2", "", "   ", R"({"a":})", "{'a':1}", R"({"a":1,})",
                             "[1,2", "tru", "\"a\xff\"", "NaN", "// c\n1", "\xEF\xBB\xBF{\"a\":1}"}) {
        EXPECT_FALSE(json::parse(text).ok()) << text;
    }
    EXPECT_EQ(parsed(" \n\t{\"a\":1}\r\n ")["a"], 1);
}

namespace {

// `depth` arrays or objects, each the only member of the one around it.
std::string nested(int depth, bool objects) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += objects ? "{\"k\":" : "[";
    out += "1";
    for (int i = 0; i < depth; ++i) out += objects ? "}" : "]";
    return out;
}

int depth_of(const json::Value& v) {
    int depth = 0;
    for (const json::Value* at = &v; at->is_structured(); at = &at->front()) ++depth;
    return depth;
}

}  // namespace

TEST(JsonParse, NestingIsLimitedWithTheLevelWhereItStops) {
    ASSERT_EQ(json::kMaxNesting, 128);
    for (bool objects : {false, true}) {
        auto at_limit = json::parse(nested(128, objects));
        ASSERT_TRUE(at_limit.ok()) << at_limit.error();
        EXPECT_EQ(depth_of(*at_limit), 128);

        // The 129th opening bracket is where reading stops, however deep the rest goes.
        const std::size_t column = objects ? 128 * 5 + 1 : 129;
        for (int depth : {129, 70'000}) {
            auto past = json::parse(nested(depth, objects));
            ASSERT_FALSE(past.ok()) << depth;
            EXPECT_EQ(past.error(), fmt::format("parse error at line 1, column {}: nesting deeper than 128 levels", column))
                << depth;
        }
    }
    // Brackets inside texts do not count, lines do.
    std::string text = "[\"[[[{{{\",\n" + nested(127, false) + "]";
    ASSERT_TRUE(json::parse(text).ok());
    text = "[\"]]]\\\"[[\",\n" + nested(128, false) + "]";
    EXPECT_EQ(json::parse(text).error(), "parse error at line 2, column 128: nesting deeper than 128 levels");
    // Syntax errors before the limit keep their own text.
    EXPECT_EQ(json::parse("[[[1,]]]").error().find("nesting"), std::string::npos);
}

TEST(JsonParse, ANulByteIsNoWhiteSpace) {
    using namespace std::string_literals;
    for (const std::string& text : {"{\"goal\":\"g\",\"interval_secs\":30}\0{\"goal\":\"other\"}"s,
                                    "{\"goal\":\"g\",\"interval_secs\":30}\0"s, "[1]\n \0 "s, "7\0"s}) {
        auto v = json::parse(text);
        ASSERT_FALSE(v.ok()) << text;
        EXPECT_NE(v.error().find("unexpected NUL byte; expected end of input"), std::string::npos) << v.error();
    }
    EXPECT_EQ(json::parse("[1]\n \0 "s).error(),
              "parse error at line 2, column 2: syntax error while parsing value - unexpected NUL byte; expected "
              "end of input");
    // Inside a text a NUL must be escaped; escaped it is a character like any other.
    EXPECT_FALSE(json::parse("[\"a\0b\"]"s).ok());
    EXPECT_EQ((*json::parse(R"(["a\u0000b"])"))[0].get<std::string>(), "a\0b"s);
}

TEST(JsonParse, NumbersBeyondADoubleAreCheckedForSyntaxOnly) {
    const std::string digits400(400, '9');
    auto v = json::parse(R"({"zz":1e400,"k":[-1e400,2,"1e400",)" + digits400 + R"(,-0,1E+999,1e-400],"1e999":3})");
    ASSERT_TRUE(v.ok()) << v.error();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ((*v)["zz"].get<double>(), inf);
    const json::Value& k = (*v)["k"];
    EXPECT_EQ(k[0].get<double>(), -inf);
    EXPECT_EQ(k[1], 2);  // the values after one keep their places
    EXPECT_EQ(k[2], "1e400");
    EXPECT_EQ(k[3].get<double>(), inf);
    EXPECT_TRUE(k[4].is_number_float()) << "-0 still reads as a float";
    EXPECT_EQ(k[5].get<double>(), inf);
    EXPECT_EQ(k[6].get<double>(), 0.0) << "too close to zero reads as zero, as before";
    EXPECT_EQ((*v)["1e999"], 3);

    // Every reader refuses them; writing gives null, as for any float JSON cannot hold.
    EXPECT_EQ(json::read_u64((*v)["zz"]).error(), "invalid type: floating point `inf`, expected u64");
    EXPECT_EQ(json::read_i64(k[0]).error(), "invalid type: floating point `-inf`, expected i64");
    EXPECT_EQ(json::read_f64(k[3]).error(), "invalid value: floating point `inf`, expected f64");
    EXPECT_EQ(json::read_string(k[0]).error(), "invalid type: floating point `-inf`, expected a string");
    EXPECT_EQ(json::dump_compact(k), R"([null,2,"1e400",null,-0.0,null,0.0])");

    // Malformed numbers stay errors, and the columns of errors stay true.
    for (const char* text : {"[1e400.5]", "[1.e400]", "[-e400]", "[01e400]", "[1e400"}) {
        EXPECT_FALSE(json::parse(text).ok()) << text;
    }
    EXPECT_EQ(json::parse("[1e400 x]").error().rfind("parse error at line 1, column 8:", 0), 0u)
        << json::parse("[1e400 x]").error();
}

TEST(JsonParse, ANumberBeyondADoubleNeverJoinsItsNeighbour) {
    // Texts that hold no one JSON value, with a number beyond a double's range
    // touching the text before or after it: number, sign and exponent forms,
    // in an object, an array, at the end and in the middle.
    const char* const texts[] = {
        "3-1e999",
        "-1e999",  // the one well-formed text of the table, a control
        R"({"goal":"g","interval_secs":3-1e999})",
        R"({"limit":1-1e999})",
        R"({"limit":1-1E+999,"x":2})",
        R"({"a":"t","x":1-1e999})",
        "[1-1e999]",
        "[2,0-1e999,3]",
        "[1e999-1]",
        "[1e9991e999]",
        "[1e999.5]",
        "[1.5-1e999]",
        "[9-1e-999]",
        "[1e999e1]",
        "[7 -1e999]",
        "[\"a\"1e999]",
        "[true1e999]",
        "[1e999true]",
        "{\"a\":1e999\"b\":2}",
        "{\"a\"1e999}",
        "[1e999][1]",
        "3\n-1e999",
    };
    for (const std::string text : texts) {
        // A strict reader's verdict does not depend on the size of the
        // numbers: the same text with every exponent of 999 made 9 fits in
        // a double and is judged by its syntax alone.
        std::string small = text;
        for (auto at = small.find("999"); at != std::string::npos; at = small.find("999", at)) small.replace(at, 3, "9");
        const bool strict = json::Value::accept(small);
        auto v = json::parse(text);
        EXPECT_EQ(v.ok(), strict) << text << (v.ok() ? " read as " + json::dump_compact(*v) : "");
    }
    EXPECT_TRUE(json::parse("-1e999").ok());
    EXPECT_FALSE(json::parse("3-1e999").ok());
}

TEST(JsonParse, KeysGivenTwiceCanKeepTheLastValue) {
    auto v = json::parse(R"({"a":1,"a":{"b":2,"b":3}})", json::NegativeZero::Float, json::DuplicateKeys::KeepLast);
    ASSERT_TRUE(v.ok()) << v.error();
    EXPECT_EQ(json::dump_compact(*v), R"({"a":{"b":3}})");
    EXPECT_FALSE(json::parse(nested(129, true), json::NegativeZero::Float, json::DuplicateKeys::KeepLast).ok());
}

TEST(JsonParse, ErrorTextOmitsTheLibraryTag) {
    auto v = json::parse("{\"a\":}");
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().find("[json.exception"), std::string::npos) << v.error();
    EXPECT_FALSE(v.error().empty());
}

TEST(JsonKinds, IntegerReadersTakeOnlyExactIntegers) {
    struct Case {
        const char* text;
        const char* u64;  // "ok:<n>" or the error
        const char* i64;
        const char* u32;
    };
    const Case cases[] = {
        {"30", "ok:30", "ok:30", "ok:30"},
        {"0", "ok:0", "ok:0", "ok:0"},
        {"30.0", "invalid type: floating point `30.0`, expected u64",
         "invalid type: floating point `30.0`, expected i64", "invalid type: floating point `30.0`, expected u32"},
        {"3e1", "invalid type: floating point `30.0`, expected u64",
         "invalid type: floating point `30.0`, expected i64", "invalid type: floating point `30.0`, expected u32"},
        {"30.5", "invalid type: floating point `30.5`, expected u64",
         "invalid type: floating point `30.5`, expected i64", "invalid type: floating point `30.5`, expected u32"},
        {"\"30\"", "invalid type: string \"30\", expected u64", "invalid type: string \"30\", expected i64",
         "invalid type: string \"30\", expected u32"},
        {"-1", "invalid value: integer `-1`, expected u64", "ok:-1", "invalid value: integer `-1`, expected u32"},
        {"-0", "invalid type: floating point `-0.0`, expected u64", "invalid type: floating point `-0.0`, expected i64",
         "invalid type: floating point `-0.0`, expected u32"},
        {"true", "invalid type: boolean `true`, expected u64", "invalid type: boolean `true`, expected i64",
         "invalid type: boolean `true`, expected u32"},
        {"null", "invalid type: null, expected u64", "invalid type: null, expected i64",
         "invalid type: null, expected u32"},
        {"[1]", "invalid type: sequence, expected u64", "invalid type: sequence, expected i64",
         "invalid type: sequence, expected u32"},
        {"{}", "invalid type: map, expected u64", "invalid type: map, expected i64", "invalid type: map, expected u32"},
        {"4294967295", "ok:4294967295", "ok:4294967295", "ok:4294967295"},
        {"4294967296", "ok:4294967296", "ok:4294967296", "invalid value: integer `4294967296`, expected u32"},
        {"9223372036854775807", "ok:9223372036854775807", "ok:9223372036854775807",
         "invalid value: integer `9223372036854775807`, expected u32"},
        {"9223372036854775808", "ok:9223372036854775808",
         "invalid value: integer `9223372036854775808`, expected i64",
         "invalid value: integer `9223372036854775808`, expected u32"},
        {"-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64",
         "ok:-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u32"},
        {"18446744073709551615", "ok:18446744073709551615",
         "invalid value: integer `18446744073709551615`, expected i64",
         "invalid value: integer `18446744073709551615`, expected u32"},
        // 2^64 no longer fits an integer and reads as a float.
        {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u64",
         "invalid type: floating point `18446744073709552000.0`, expected i64",
         "invalid type: floating point `18446744073709552000.0`, expected u32"},
        {"-9223372036854775809", "invalid type: floating point `-9223372036854776000.0`, expected u64",
         "invalid type: floating point `-9223372036854776000.0`, expected i64",
         "invalid type: floating point `-9223372036854776000.0`, expected u32"},
    };
    auto text_of = [](const auto& r) -> std::string {
        if (r.ok()) return "ok:" + std::to_string(*r);
        return r.error();
    };
    for (const auto& c : cases) {
        json::Value v = parsed(c.text);
        EXPECT_EQ(text_of(json::read_u64(v)), c.u64) << c.text;
        EXPECT_EQ(text_of(json::read_i64(v)), c.i64) << c.text;
        EXPECT_EQ(text_of(json::read_u32(v)), c.u32) << c.text;
    }
}

TEST(JsonKinds, NegativeZeroCanReadAsTheIntegerZero) {
    auto as_integer = json::parse("{\"a\":-0,\"b\":-0.0,\"c\":[-0]}", json::NegativeZero::Integer);
    ASSERT_TRUE(as_integer.ok()) << as_integer.error();
    EXPECT_EQ(*json::read_i64((*as_integer)["a"]), 0);
    EXPECT_EQ(*json::read_i64((*as_integer)["c"][0]), 0);
    EXPECT_EQ(json::read_i64((*as_integer)["b"]).error(), "invalid type: floating point `-0.0`, expected i64");
}

TEST(JsonKinds, OtherReadersAndValueNames) {
    EXPECT_EQ(json::read_string(parsed("5")).error(), "invalid type: integer `5`, expected a string");
    EXPECT_EQ(*json::read_string(parsed("\"a\\\"b\"")), "a\"b");
    EXPECT_EQ(json::read_bool(parsed("\"1\"")).error(), "invalid type: string \"1\", expected a boolean");
    EXPECT_EQ(json::read_bool(parsed("1")).error(), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(*json::read_bool(parsed("false")), false);
    EXPECT_EQ(*json::read_f64(parsed("2")), 2.0);
    EXPECT_EQ(*json::read_f64(parsed("-2")), -2.0);
    EXPECT_EQ(*json::read_f64(parsed("0.25")), 0.25);
    EXPECT_EQ(json::read_f64(parsed("\"x\"")).error(), "invalid type: string \"x\", expected f64");

    // Floats are named in plain decimal notation, never with an exponent.
    EXPECT_EQ(json::describe(parsed("1e-7")), "floating point `0.0000001`");
    EXPECT_EQ(json::describe(parsed("1.5e300")).substr(0, 20), "floating point `1500");
    EXPECT_EQ(json::describe(parsed("123.456")), "floating point `123.456`");
    EXPECT_EQ(json::describe(parsed("\"a\\nb\"")), "string \"a\\nb\"");
    EXPECT_EQ(json::invalid_value(parsed("7"), "a day").message, "invalid value: integer `7`, expected a day");
}

namespace {
const std::vector<std::string> kFields = {"name", "count", "flag"};
}

TEST(JsonRecord, ObjectFormSkipsUnknownKeysAndNamesMissingOnes) {
    json::Value v = parsed(R"({"extra":[1,{"x":2}],"name":"n","count":3})");
    auto r = json::Record::open(v, "Sample", kFields);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r->required_string("name"), "n");
    EXPECT_EQ(*r->required_u64("count"), 3u);
    EXPECT_EQ(*r->bool_or("flag", true), true);
    EXPECT_EQ(r->get("flag"), nullptr);

    json::Value partial = parsed(R"({"count":3})");
    auto p = json::Record::open(partial, "Sample", kFields);
    ASSERT_TRUE(p.ok());
    EXPECT_EQ(p->required_string("name").error(), "missing field `name`");
    EXPECT_EQ(*p->string_or("name", "dflt"), "dflt");
}

TEST(JsonRecord, ArrayFormReadsFieldsInDeclaredOrder) {
    json::Value full = parsed(R"(["n",3,false])");
    auto r = json::Record::open(full, "Sample", kFields);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r->required_string("name"), "n");
    EXPECT_EQ(*r->required_u64("count"), 3u);
    EXPECT_EQ(*r->bool_or("flag", true), false);

    json::Value shorter = parsed(R"(["n"])");
    auto s = json::Record::open(shorter, "Sample", kFields);
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(*s->bool_or("flag", true), true);
    EXPECT_EQ(s->required_u64("count").error(), "invalid length 1, expected struct Sample with 3 elements");

    json::Value longer = parsed(R"(["n",3,false,1])");
    EXPECT_EQ(json::Record::open(longer, "Sample", kFields).error(),
              "invalid length 4, expected fewer elements in array");
}

TEST(JsonRecord, RefusesOtherValuesAndWrongFieldTypes) {
    for (auto [text, error] : std::initializer_list<std::pair<const char*, const char*>>{
             {"\"x\"", "invalid type: string \"x\", expected struct Sample"},
             {"5", "invalid type: integer `5`, expected struct Sample"},
             {"null", "invalid type: null, expected struct Sample"},
             {"true", "invalid type: boolean `true`, expected struct Sample"}}) {
        json::Value v = parsed(text);
        EXPECT_EQ(json::Record::open(v, "Sample", kFields).error(), error) << text;
    }

    json::Value v = parsed(R"({"name":null,"count":null,"flag":null})");
    auto r = json::Record::open(v, "Sample", kFields);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->required_string("name").error(), "invalid type: null, expected a string");
    EXPECT_EQ(r->string_or("name", "d").error(), "invalid type: null, expected a string");
    EXPECT_EQ(r->u64_or("count", 1).error(), "invalid type: null, expected u64");
    EXPECT_EQ(r->bool_or("flag", true).error(), "invalid type: null, expected a boolean");
    // Optional fields take null as absent, and any other mismatch as an error.
    EXPECT_EQ(*r->optional_string("name"), std::nullopt);
    EXPECT_EQ(*r->optional_u32("count"), std::nullopt);

    json::Value w = parsed(R"({"name":1,"count":70000,"flag":"yes"})");
    auto x = json::Record::open(w, "Sample", kFields);
    ASSERT_TRUE(x.ok());
    EXPECT_EQ(x->optional_string("name").error(), "invalid type: integer `1`, expected a string");
    EXPECT_EQ(*x->optional_u32("count"), 70000u);
    EXPECT_EQ(x->optional_u32("flag").error(), "invalid type: string \"yes\", expected u32");
}

TEST(JsonWrite, CompactAndPrettyAreByteExact) {
    json::Value v = json::Value::object();
    v["b"] = 1;
    v["a"] = json::Value::array({true, nullptr, "x"});
    v["c"] = json::Value::object();
    EXPECT_EQ(json::dump_compact(v), R"({"a":[true,null,"x"],"b":1,"c":{}})");
    EXPECT_EQ(json::dump_pretty(v),
              "{\n  \"a\": [\n    true,\n    null,\n    \"x\"\n  ],\n  \"b\": 1,\n  \"c\": {}\n}");

    json::Ordered o = json::Ordered::object();
    o["goal"] = "g";
    o["interval_secs"] = 15;
    o["a"] = nullptr;
    EXPECT_EQ(json::dump_compact(o), R"({"goal":"g","interval_secs":15,"a":null})");
    EXPECT_EQ(json::dump_pretty(o), "{\n  \"goal\": \"g\",\n  \"interval_secs\": 15,\n  \"a\": null\n}");

    // Converting between the orders sorts the keys of the ordered form.
    EXPECT_EQ(json::dump_compact(json::to_value(o)), R"({"a":null,"goal":"g","interval_secs":15})");
    EXPECT_EQ(json::to_value(json::to_ordered(v)), v);
}

// The hand writer of texts gives exactly what the writers above give.
TEST(JsonWrite, AppendStringWritesTextsAsTheWritersDo) {
    std::string every_control;
    for (int c = 1; c < 0x20; ++c) every_control += static_cast<char>(c);
    const std::string cases[] = {
        "",
        "plain",
        "quote \" backslash \\ slash /",
        every_control,
        std::string("nul \0 inside", 12),
        "del \x7f and \xc3\xa9 \xe2\x80\xa6 \xf0\x9f\x98\x80",
        "line\nbreak\ttab\r\n",
        "bad \xff byte",
        "cut \xe2\x80",
        "\xed\xa0\x80 surrogate",
    };
    for (const auto& text : cases) {
        std::string out = "[";
        json::append_string(out, text);
        EXPECT_EQ(out, "[" + json::dump_compact(json::Value(text))) << text;
    }
}

TEST(JsonWrite, AppendIntegerWritesBothKindsAsTheWritersDo) {
    for (std::int64_t v : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
                           std::numeric_limits<std::int64_t>::max()}) {
        std::string out;
        json::append_integer(out, v);
        EXPECT_EQ(out, json::dump_compact(json::Value(v)));
    }
    std::string out = "[";
    json::append_integer(out, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(out, "[18446744073709551615");
}

TEST(JsonWrite, FloatsAndTexts) {
    struct Case {
        json::Value value;
        const char* text;
    };
    const Case cases[] = {
        {30.0, "30.0"},
        {0.0, "0.0"},
        {-2.0, "-2.0"},
        {0.1, "0.1"},
        {0.456, "0.456"},
        {1.0 / 3.0, "0.3333333333333333"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e16"},
        {123456.789, "123456.789"},
        {0.0001, "0.0001"},
        {0.00005, "0.00005"},
        {1e-5, "0.00001"},
        {1e-7, "1e-7"},
        {-1.25e-10, "-1.25e-10"},
        {1.5e300, "1.5e300"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e308"},
        {-0.0, "-0.0"},
        {std::uint64_t{18446744073709551615u}, "18446744073709551615"},
        {std::int64_t{-5}, "-5"},
        {"é \"q\" \\ \x01", "\"é \\\"q\\\" \\\\ \\u0001\""},
        // Bytes that are not UTF-8 are written as U+FFFD instead of failing.
        {"a\xff" "b", "\"a\xEF\xBF\xBD" "b\""},
    };
    for (const auto& c : cases) EXPECT_EQ(json::dump_compact(c.value), c.text);

    // Floats inside structures are written the same way; texts that look like
    // numbers are left alone.
    json::Ordered o = json::Ordered::object();
    o["cost"] = 0.00003;
    o["note"] = "1e-05 \"2.50\" 3.0E+2";
    o["list"] = json::Ordered::array({1, -2.5e-6, 1e20, -7});
    EXPECT_EQ(json::dump_compact(o), R"({"cost":0.00003,"note":"1e-05 \"2.50\" 3.0E+2","list":[1,-2.5e-6,1e20,-7]})");
    EXPECT_EQ(json::dump_pretty(o),
              "{\n  \"cost\": 0.00003,\n  \"note\": \"1e-05 \\\"2.50\\\" 3.0E+2\",\n  \"list\": [\n    1,\n"
              "    -2.5e-6,\n    1e20,\n    -7\n  ]\n}");
    // What the writers print reads back to the same value.
    for (double d : {0.1, 2.0 / 3.0, 1e-300, 123e45, 9007199254740993.0, 4.35}) {
        EXPECT_EQ(json::parse(json::dump_compact(json::Value(d)))->get<double>(), d);
    }
    json::Ordered bad = json::Ordered::object();
    bad["k\xC3"] = "v";
    EXPECT_EQ(json::dump_pretty(bad), "{\n  \"k\xEF\xBF\xBD\": \"v\"\n}");
}
