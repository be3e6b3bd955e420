#pragma once
// The updater plug-in: a signed release feed. `check` reads the feed's
// manifest and offers a version higher than the running one; `download_and_install`
// streams the offered executable into a private file beside the target,
// verifies its minisign signature with the configured key and only then
// moves it over the target in one rename.
//
// Manifest: {"version", "notes", "pub_date", "platforms": {"linux-x86_64":
// {"url", "signature"}}}, where "signature" is the Base64 text of the
// artifact's ".minisig" file. The public key is the Base64 text of a minisign
// public-key file (152 characters); without one the feed is never asked and
// every install is refused.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/desktop.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace app::updater {

inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct Config {
    std::string feed_url;  // https (plain http only for a loopback host)
    std::string pubkey;    // Base64 of the public-key file; empty: every install is refused
    std::filesystem::path target;  // the executable the update replaces
    std::string current_version;
    std::size_t max_download_bytes = std::size_t{512} << 20;
    std::chrono::seconds stall_timeout{30};
    std::chrono::milliseconds download_timeout{std::chrono::minutes(30)};
};

// A semantic version "MAJOR.MINOR.PATCH[-pre][+build]" ordered by its rules
// (build metadata ignored, a pre-release below its release).
struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre;
};
std::optional<SemVer> parse_version(std::string_view text);
int compare_versions(const SemVer& a, const SemVer& b);

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": over the file's BLAKE2b-512; "Ed": over the file
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;
    std::array<unsigned char, 64> global_signature{};
};

util::Result<PublicKey> parse_public_key(std::string_view base64_file);
util::Result<Signature> parse_signature(std::string_view base64_file);
// Checks the key ids, the signature over `data` and the global signature
// over the signature and the trusted comment.
util::Status verify(const PublicKey& key, const Signature& sig, std::string_view data);

class FeedUpdater final : public desktop::Updater {
public:
    explicit FeedUpdater(Config config);
    util::Result<std::optional<util::json::Ordered>> check(std::chrono::milliseconds timeout) override;
    util::Status download_and_install(std::function<void(const util::json::Ordered&)> progress) override;

private:
    struct Offer {
        std::string version;
        std::string url;
        std::string signature;
    };
    util::Status install(const Offer& offer, const std::function<void(const util::json::Ordered&)>& progress);
    Config config_;
    std::mutex mutex_;  // offered_
    std::optional<Offer> offered_;
};

}  // namespace app::updater
