// Pure helpers of the HTTP layer: body decoding, status texts, address and
// header checks.
#include <gtest/gtest.h>

#include <string>

#include "util/http.hpp"

namespace http = util::http;

namespace {

struct DecodeCase {
    const char* name;
    std::string body;
    std::string content_type;
    std::string expected;
};

class DecodeBody : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeBody, DecodesByMarkThenCharset) {
    const auto& c = GetParam();
    EXPECT_EQ(http::decode_body(c.body, c.content_type), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeBody,
    ::testing::Values(
        DecodeCase{"plain_utf8", "caf\xC3\xA9", "application/json", "caf\xC3\xA9"},
        DecodeCase{"named_utf8_quoted", "caf\xC3\xA9", "text/plain; charset=\"UTF-8\"", "caf\xC3\xA9"},
        DecodeCase{"latin1", "caf\xE9", "application/json; charset=ISO-8859-1", "caf\xC3\xA9"},
        DecodeCase{"windows1252_euro", "\x80", "text/plain;charset=windows-1252", "\xE2\x82\xAC"},
        DecodeCase{"unknown_charset_is_utf8", "caf\xC3\xA9", "text/plain; charset=x-no-such-set", "caf\xC3\xA9"},
        DecodeCase{"invalid_utf8_replaced", "a\xFF" "b", "", "a\xEF\xBF\xBD" "b"},
        DecodeCase{"truncated_utf8_replaced", "ok\xE2\x82", "application/json", "ok\xEF\xBF\xBD"},
        DecodeCase{"utf8_bom_beats_charset", "\xEF\xBB\xBF" "caf\xC3\xA9", "text/plain; charset=iso-8859-1",
                   "caf\xC3\xA9"},
        DecodeCase{"utf16le_bom", std::string("\xFF\xFE" "h\0i\0", 6), "application/json", "hi"},
        DecodeCase{"utf16be_bom", std::string("\xFE\xFF\0h\0i", 6), "text/plain; charset=utf-8", "hi"},
        DecodeCase{"utf16le_named", std::string("{\0}\0", 4), "application/json; charset=utf-16le", "{}"},
        DecodeCase{"utf16_odd_byte_replaced", std::string("\xFF\xFE" "h\0i\0x", 7), "", "hi\xEF\xBF\xBD"},
        DecodeCase{"empty", "", "application/json; charset=iso-8859-1", ""}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(HttpCharset, ReadsTheCharsetParameter) {
    EXPECT_EQ(http::charset_of("application/json; charset=UTF-8"), "utf-8");
    EXPECT_EQ(http::charset_of("text/plain;charset=\"Latin1\""), "latin1");
    EXPECT_EQ(http::charset_of("text/plain; format=flowed; Charset = koi8-r"), "koi8-r");
    EXPECT_EQ(http::charset_of("application/json"), std::nullopt);
    EXPECT_EQ(http::charset_of("text/plain; charset="), std::nullopt);
    EXPECT_EQ(http::charset_of(""), std::nullopt);
}

TEST(HttpStatusText, UsesTheStandardPhrase) {
    EXPECT_EQ(http::status_text(502), "502 Bad Gateway");
    EXPECT_EQ(http::status_text(200, "Fine"), "200 OK");
    EXPECT_EQ(http::status_text(500), "500 Internal Server Error");
    EXPECT_EQ(http::status_text(203), "203 Non-Authoritative Information");
    EXPECT_EQ(http::status_text(425), "425 Too Early");
    EXPECT_EQ(http::status_text(599, "Odd"), "599 Odd");
    EXPECT_EQ(http::status_text(599), "599");
}

struct SecurityCase {
    const char* url;
    bool accepted;
};

TEST(HttpTransportSecurity, PlainHttpOnlyForLoopback) {
    const SecurityCase cases[] = {
        {"https://api.example.com", true},
        {"HTTPS://API.EXAMPLE.COM/v1", true},
        {"http://127.0.0.1:8080/v1/chat/completions", true},
        {"http://127.9.8.7", true},
        {"http://localhost:3000", true},
        {"http://LOCALHOST", true},
        {"http://[::1]:9000/health", true},
        {"http://user@127.0.0.1/", true},
        {"http://api.example.com/v1", false},
        {"http://127.0.0.1.example.com", false},
        {"http://localhost.example.com", false},
        {"http://127.0.0.1@example.com/", false},
        {"http://10.0.0.1", false},
        {"ftp://127.0.0.1/file", false},
        {"api.example.com/v1", false},
        {"/v1/chat/completions", false},
        {"", false},
    };
    for (const auto& c : cases) {
        auto status = http::check_transport_security(c.url, "PELLMARSH_API_BASE_URL");
        EXPECT_EQ(status.ok(), c.accepted) << c.url;
        if (!status.ok()) {
            EXPECT_NE(status.error().find("PELLMARSH_API_BASE_URL"), std::string::npos);
        }
    }
}

TEST(HttpHeaders, RefusesInjectionWithoutEchoingTheValue) {
    EXPECT_TRUE(http::check_header({"Authorization", "Bearer abc.def"}).ok());
    EXPECT_TRUE(http::check_header({"X-Tab", "a\tb"}).ok());
    auto injected = http::check_header({"Authorization", "Bearer s3cret\r\nX-Evil: 1"});
    ASSERT_FALSE(injected.ok());
    EXPECT_EQ(injected.error().find("s3cret"), std::string::npos);
    EXPECT_NE(injected.error().find("Authorization"), std::string::npos);
    EXPECT_FALSE(http::check_header({"Bad Name", "x"}).ok());
    EXPECT_FALSE(http::check_header({"", "x"}).ok());
    EXPECT_FALSE(http::check_header({"X-Nul", std::string("a\0b", 3)}).ok());
}

}  // namespace
