#include "llm/failure_reasons.hpp"

#include <array>
#include <string>

#include "util/text.hpp"

namespace llm_classification {
namespace {

// Plain substrings of the lower-cased reason. "curl error" names the HTTP
// library underneath the client, whose other failures it describes that way.
constexpr std::array<std::string_view, 32> kNetworkKeywords = {
    "network",
    "timeout",
    "timed out",
    "connection",
    "dns",
    "offline",
    "unreachable",
    "econnreset",
    "enotfound",
    "eai_again",
    "502",
    "503",
    "504",
    "529",
    "service unavailable",
    "overloaded",
    "failed to connect",
    "error sending request",
    "error trying to connect",
    "tcp connect error",
    "no route to host",
    "host is down",
    "broken pipe",
    "socket",
    "handshake",
    "curl error",
    "operation was canceled",
    "operation was cancelled",
    "request was canceled",
    "request was cancelled",
    "aborted",
    "interrupted",
};

}  // namespace

bool is_network_failure_reason(std::string_view reason) {
    const std::string lower = util::text::to_lower(reason);
    for (auto keyword : kNetworkKeywords) {
        if (lower.find(keyword) != std::string::npos) return true;
    }
    return false;
}

bool is_transient_failure_reason(std::string_view reason) {
    return is_network_failure_reason(reason) || util::text::to_lower(reason) == "api key not set";
}

bool is_recoverable_transport_failure(std::string_view reason) { return is_network_failure_reason(reason); }

}  // namespace llm_classification
