// The three failure-reason tests, and the HTTP layer's descriptions as they
// sort.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <string>

#include "llm/failure_reasons.hpp"
#include "util/http.hpp"

namespace lc = llm_classification;

namespace {

struct ReasonCase {
    std::string reason;
    bool network;
    bool transient;
};

TEST(FailureReasons, SortsReasons) {
    const ReasonCase cases[] = {
        {"network error", true, true},
        {"Pellmarsh API request failed: timed out: Operation timed out after 30000 ms", true, true},
        {"ERROR Sending Request for url (https://x)", true, true},
        {"HTTP 503 Service Unavailable", true, true},
        {"Pellmarsh API error HTTP 529", true, true},
        {"code 15021", true, true},  // "502" anywhere
        {"websocket closed", true, true},
        {"Connection Reset by peer", true, true},
        {"LLM request failed: Pellmarsh API request failed: dns error: Could not resolve host", true, true},
        {"curl error: Failed initialization", true, true},
        {"tls handshake error: certificate verify failed", true, true},
        {"the request was aborted", true, true},
        {"Model OVERLOADED", true, true},
        {"API key not set", false, true},
        {"API KEY NOT SET", false, true},
        {" API key not set", false, false},
        {"LLM parsing failed", false, false},
        {"", false, false},
        {"Pellmarsh API returned empty output", false, false},
        {"LLM request failed: Pellmarsh API returned empty output", false, false},
        {"Pellmarsh API error HTTP 500 Internal Server Error", false, false},
        {"invalid api key", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lc::is_network_failure_reason(c.reason), c.network) << c.reason;
        EXPECT_EQ(lc::is_recoverable_transport_failure(c.reason), c.network) << c.reason;
        EXPECT_EQ(lc::is_transient_failure_reason(c.reason), c.transient) << c.reason;
    }
}

TEST(FailureReasons, NetworkCausesOfTheHttpLayerSortAsNetworkFailures) {
    const CURLcode network[] = {CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_RESOLVE_PROXY, CURLE_COULDNT_CONNECT,
                                CURLE_OPERATION_TIMEDOUT,   CURLE_SSL_CONNECT_ERROR,     CURLE_PEER_FAILED_VERIFICATION,
                                CURLE_SSL_CACERT_BADFILE,   CURLE_RECV_ERROR,            CURLE_SEND_ERROR,
                                CURLE_GOT_NOTHING,          CURLE_PARTIAL_FILE,          CURLE_HTTP2_STREAM,
                                CURLE_FAILED_INIT};
    for (auto code : network) {
        auto text = util::http::detail::transport_error_description(code, "x");
        EXPECT_TRUE(lc::is_network_failure_reason(text)) << code << ": " << text;
    }
    const CURLcode other[] = {CURLE_URL_MALFORMAT, CURLE_UNSUPPORTED_PROTOCOL, CURLE_WEIRD_SERVER_REPLY};
    for (auto code : other) {
        auto text = util::http::detail::transport_error_description(code, "x");
        EXPECT_FALSE(lc::is_network_failure_reason(text)) << code << ": " << text;
    }
}

}  // namespace
