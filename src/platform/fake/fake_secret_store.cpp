#include "platform/fake/fake_secret_store.hpp"

namespace platform::fake {

util::Result<std::optional<std::string>> FakeSecretStore::read() {
    std::lock_guard lock(mutex_);
    ++reads_;
    if (read_error_) return util::Error{*read_error_};
    return item_;
}

util::Status FakeSecretStore::write(const std::string& secret) {
    std::lock_guard lock(mutex_);
    ++writes_;
    if (write_error_) return util::Error{*write_error_};
    item_ = secret;
    return {};
}

util::Status FakeSecretStore::remove() {
    std::lock_guard lock(mutex_);
    ++removes_;
    if (remove_error_) return util::Error{*remove_error_};
    item_.reset();
    return {};
}

std::optional<std::string> FakeSecretStore::item() const {
    std::lock_guard lock(mutex_);
    return item_;
}

void FakeSecretStore::set_item(std::optional<std::string> item) {
    std::lock_guard lock(mutex_);
    item_ = std::move(item);
}

void FakeSecretStore::fail_reads(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    read_error_ = std::move(message);
}

void FakeSecretStore::fail_writes(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    write_error_ = std::move(message);
}

void FakeSecretStore::fail_removes(std::optional<std::string> message) {
    std::lock_guard lock(mutex_);
    remove_error_ = std::move(message);
}

int FakeSecretStore::reads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

int FakeSecretStore::writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
}

int FakeSecretStore::removes() const {
    std::lock_guard lock(mutex_);
    return removes_;
}

}  // namespace platform::fake
