#pragma once
// Sorting the reason of a failed classification: a network failure (the
// capture waits in the offline queue), a transient one (tracking pauses
// without an alert), or neither.
#include <string_view>

namespace llm_classification {

// The lower-cased reason contains a network keyword anywhere ("timeout",
// "connection", "dns", "503", "handshake", ...).
bool is_network_failure_reason(std::string_view reason);

// A network failure, or the missing-key reason "API key not set" in any case.
bool is_transient_failure_reason(std::string_view reason);

// The capture can be replayed later: exactly the network failures.
bool is_recoverable_transport_failure(std::string_view reason);

}  // namespace llm_classification
