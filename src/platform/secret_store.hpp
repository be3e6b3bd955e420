#pragma once
// The store that keeps the user's own AI provider key out of the settings
// file. One item per store; "no item" is not an error.
#include <memory>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace platform {

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored key, or nothing when there is no item.
    virtual util::Result<std::optional<std::string>> read() = 0;
    // Creates or replaces the item.
    virtual util::Status write(const std::string& secret) = 0;
    // Deletes the item; no item is not an error.
    virtual util::Status remove() = 0;
};

// The platform's own store (the secret service on Linux).
std::shared_ptr<SecretStore> system_secret_store();

}  // namespace platform
