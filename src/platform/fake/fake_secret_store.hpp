#pragma once
// An in-memory secret store for tests: holds at most one item, counts the
// calls, and can be told to fail each operation with a given text.
#include <mutex>
#include <optional>
#include <string>

#include "platform/secret_store.hpp"

namespace platform::fake {

class FakeSecretStore final : public SecretStore {
public:
    FakeSecretStore() = default;
    explicit FakeSecretStore(std::optional<std::string> item) : item_(std::move(item)) {}

    util::Result<std::optional<std::string>> read() override;
    util::Status write(const std::string& secret) override;
    util::Status remove() override;

    // The item as stored now.
    std::optional<std::string> item() const;
    void set_item(std::optional<std::string> item);

    // Makes the operation fail with `message` (nothing: succeed again).
    void fail_reads(std::optional<std::string> message);
    void fail_writes(std::optional<std::string> message);
    void fail_removes(std::optional<std::string> message);

    int reads() const;
    int writes() const;
    int removes() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::string> item_;
    std::optional<std::string> read_error_, write_error_, remove_error_;
    int reads_ = 0, writes_ = 0, removes_ = 0;
};

}  // namespace platform::fake
