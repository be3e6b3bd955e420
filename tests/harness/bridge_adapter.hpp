#pragma once
#include <string>
#include <string_view>

namespace harness {

// The page bridge over the harness's HTTP endpoint, with the request token.
std::string bridge_adapter(std::string_view token);

}  // namespace harness
