#include "app/updater.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>

#include <fmt/format.h>

#include "util/fs.hpp"
#include "util/http.hpp"

namespace app::updater {
namespace {

using util::json::Value;

bool digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> number(std::string_view s) {
    if (!digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
    std::uint64_t n = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return n;
}

bool valid_identifiers(std::string_view s, bool numeric_no_leading_zero) {
    if (s.empty()) return false;
    std::size_t start = 0;
    while (start <= s.size()) {
        const std::size_t dot = s.find('.', start);
        const std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return false;
        for (char c : part) {
            if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-')) return false;
        }
        if (numeric_no_leading_zero && digits(part) && part.size() > 1 && part[0] == '0') return false;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return true;
}

std::optional<std::string> base64_decode(std::string_view text) {
    std::string out(text.size(), '\0');
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

void refuse_line(std::string_view cause) { fmt::print(stderr, "[Tarnwick] update refused: {}\n", cause); }

util::Result<std::string> text_member(const Value& object, const char* key, bool optional) {
    if (!object.contains(key) || object[key].is_null()) {
        if (optional) return std::string();
        return util::make_error(fmt::format("malformed update manifest: \"{}\" is missing", key));
    }
    if (!object[key].is_string()) return util::make_error(fmt::format("malformed update manifest: \"{}\" is not a text", key));
    return object[key].get<std::string>();
}

// A private file beside `target`, removed unless released.
struct TempFile {
    std::filesystem::path path;
    int fd = -1;
    bool keep = false;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

util::Status write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return util::make_error(fmt::format("cannot write the download: {}", util::fs::os_error_text(errno)));
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace

std::optional<SemVer> parse_version(std::string_view text) {
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        if (!valid_identifiers(text.substr(plus + 1), false)) return std::nullopt;
        text = text.substr(0, plus);
    }
    SemVer v;
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        v.pre = std::string(text.substr(dash + 1));
        if (!valid_identifiers(v.pre, true)) return std::nullopt;
        text = text.substr(0, dash);
    }
    const auto d1 = text.find('.');
    const auto d2 = d1 == std::string_view::npos ? d1 : text.find('.', d1 + 1);
    if (d2 == std::string_view::npos) return std::nullopt;
    auto a = number(text.substr(0, d1));
    auto b = number(text.substr(d1 + 1, d2 - d1 - 1));
    auto c = number(text.substr(d2 + 1));
    if (!a || !b || !c) return std::nullopt;
    v.major = *a;
    v.minor = *b;
    v.patch = *c;
    return v;
}

int compare_versions(const SemVer& a, const SemVer& b) {
    for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}}) {
        if (x != y) return x < y ? -1 : 1;
    }
    if (a.pre == b.pre) return 0;
    if (a.pre.empty()) return 1;  // a release is above its pre-releases
    if (b.pre.empty()) return -1;
    std::string_view pa = a.pre, pb = b.pre;
    for (;;) {
        const auto ea = pa.find('.'), eb = pb.find('.');
        const std::string_view ia = pa.substr(0, ea), ib = pb.substr(0, eb);
        if (ia != ib) {
            const bool na = digits(ia), nb = digits(ib);
            if (na && nb) {
                if (ia.size() != ib.size()) return ia.size() < ib.size() ? -1 : 1;
                return ia < ib ? -1 : 1;
            }
            if (na != nb) return na ? -1 : 1;  // numeric identifiers sort first
            return ia < ib ? -1 : 1;
        }
        if (ea == std::string_view::npos || eb == std::string_view::npos) {
            if (ea == eb) return 0;
            return ea == std::string_view::npos ? -1 : 1;  // fewer identifiers sort first
        }
        pa = pa.substr(ea + 1);
        pb = pb.substr(eb + 1);
    }
}

util::Result<PublicKey> parse_public_key(std::string_view base64_file) {
    if (sodium_init() < 0) return util::make_error("the crypto library could not start");
    if (base64_file.empty()) return util::make_error("no update public key is configured");
    auto file = base64_decode(base64_file);
    if (!file) return util::make_error("the update public key is not Base64");
    const auto lines = lines_of(*file);
    if (lines.size() < 2 || lines[0].rfind("untrusted comment:", 0) != 0) {
        return util::make_error("the update public key is not a minisign public-key file");
    }
    auto raw = base64_decode(lines[1]);
    if (!raw || raw->size() != 42 || raw->compare(0, 2, "Ed") != 0) {
        return util::make_error("the update public key is not an Ed25519 minisign key");
    }
    PublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

util::Result<Signature> parse_signature(std::string_view base64_file) {
    if (base64_file.empty()) return util::make_error("the update has no signature");
    auto file = base64_decode(base64_file);
    if (!file) return util::make_error("the update's signature is not Base64");
    const auto lines = lines_of(*file);
    constexpr std::string_view kTrusted = "trusted comment: ";
    if (lines.size() < 4 || lines[0].rfind("untrusted comment:", 0) != 0 || lines[2].rfind(kTrusted, 0) != 0) {
        return util::make_error("the update's signature is not a minisign signature file");
    }
    auto raw = base64_decode(lines[1]);
    auto global = base64_decode(lines[3]);
    if (!raw || raw->size() != 74 || !global || global->size() != 64) {
        return util::make_error("the update's signature is garbled");
    }
    Signature sig;
    if (raw->compare(0, 2, "ED") == 0) {
        sig.prehashed = true;
    } else if (raw->compare(0, 2, "Ed") != 0) {
        return util::make_error("the update's signature uses an unknown algorithm");
    }
    std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
    std::memcpy(sig.signature.data(), raw->data() + 10, 64);
    sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(sig.global_signature.data(), global->data(), 64);
    return sig;
}

util::Status verify(const PublicKey& key, const Signature& sig, std::string_view data) {
    if (sodium_init() < 0) return util::make_error("the crypto library could not start");
    if (key.key_id != sig.key_id) return util::make_error("the update was signed with another key");
    int rc = 0;
    if (sig.prehashed) {
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(data.data()), data.size(), nullptr, 0);
        rc = crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.key.data());
    } else {
        rc = crypto_sign_verify_detached(sig.signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                         data.size(), key.key.data());
    }
    if (rc != 0) return util::make_error("the update's signature does not match its content");
    std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    signed_comment += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.key.data()) != 0) {
        return util::make_error("the update's trusted comment does not match its signature");
    }
    return {};
}

FeedUpdater::FeedUpdater(Config config) : config_(std::move(config)) {}

util::Result<std::optional<util::json::Ordered>> FeedUpdater::check(std::chrono::milliseconds timeout) {
    // Without a key nothing could ever be installed: the feed is not asked.
    if (config_.pubkey.empty()) return std::optional<util::json::Ordered>();
    if (auto secure = util::http::check_transport_security(config_.feed_url, "update feed"); !secure) return util::make_error(secure.error());
    auto current = parse_version(config_.current_version);
    if (!current) return util::make_error(fmt::format("the running version is not a version: {}", config_.current_version));
    util::http::ClientOptions options;
    options.total_timeout = std::max(timeout, std::chrono::milliseconds(1));
    options.connect_timeout = std::min<std::chrono::milliseconds>(options.total_timeout, std::chrono::seconds(10));
    options.max_body_bytes = 1u << 20;
    auto client = util::http::Client::create(options);
    if (!client) return util::make_error(client.error());
    util::http::Request request;
    request.url = config_.feed_url;
    request.headers.push_back({"Accept", "application/json"});
    auto outcome = client->send(request, std::chrono::steady_clock::now() + options.total_timeout);
    if (!outcome.ok()) return util::make_error("the update feed could not be read: " + outcome.failure().description);
    const auto& response = outcome.response();
    if (response.status != 200) {
        return util::make_error("the update feed answered " + util::http::status_text(response.status, response.reason));
    }
    auto parsed = util::json::parse(response.text);
    if (!parsed) return util::make_error("malformed update manifest: " + parsed.error());
    const Value& manifest = *parsed;
    if (!manifest.is_object()) return util::make_error("malformed update manifest: not an object");
    auto version_text = text_member(manifest, "version", false);
    if (!version_text) return util::make_error(version_text.error());
    auto notes = text_member(manifest, "notes", true);
    if (!notes) return util::make_error(notes.error());
    auto date = text_member(manifest, "pub_date", true);
    if (!date) return util::make_error(date.error());
    std::string_view vt = *version_text;
    if (!vt.empty() && vt.front() == 'v') vt.remove_prefix(1);
    auto offered = parse_version(vt);
    if (!offered) return util::make_error(fmt::format("malformed update manifest: \"{}\" is not a version", *version_text));
    if (!manifest.contains("platforms") || !manifest["platforms"].is_object()) {
        return util::make_error("malformed update manifest: \"platforms\" is not an object");
    }
    const Value& platforms = manifest["platforms"];

    std::lock_guard lock(mutex_);
    offered_.reset();
    if (compare_versions(*offered, *current) <= 0 || !platforms.contains(std::string(kPlatformKey))) {
        return std::optional<util::json::Ordered>();
    }
    const Value& entry = platforms[std::string(kPlatformKey)];
    if (!entry.is_object()) return util::make_error("malformed update manifest: the platform entry is not an object");
    auto url = text_member(entry, "url", false);
    if (!url) return util::make_error(url.error());
    auto signature = text_member(entry, "signature", true);
    if (!signature) return util::make_error(signature.error());
    offered_ = Offer{std::string(vt), *url, *signature};

    util::json::Ordered answer = util::json::Ordered::object();
    answer["version"] = std::string(vt);
    answer["notes"] = notes->empty() ? util::json::Ordered() : util::json::Ordered(*notes);
    answer["date"] = date->empty() ? util::json::Ordered() : util::json::Ordered(*date);
    return std::optional<util::json::Ordered>(std::move(answer));
}

util::Status FeedUpdater::download_and_install(std::function<void(const util::json::Ordered&)> progress) {
    std::optional<Offer> offer;
    {
        std::lock_guard lock(mutex_);
        offer = offered_;
    }
    util::Status status = !offer ? util::make_error("no update is offered: check the feed first") : util::Status();
    if (config_.pubkey.empty()) status = util::make_error("no update public key is configured");
    if (status && offer) status = install(*offer, progress);
    if (!status) refuse_line(status.error());
    return status;
}

util::Status FeedUpdater::install(const Offer& offer, const std::function<void(const util::json::Ordered&)>& progress) {
    // Nothing is fetched unless a signature could vouch for it.
    auto key = parse_public_key(config_.pubkey);
    if (!key) return util::make_error(key.error());
    auto sig = parse_signature(offer.signature);
    if (!sig) return util::make_error(sig.error());
    if (key->key_id != sig->key_id) return util::make_error("the update was signed with another key");
    if (auto secure = util::http::check_transport_security(offer.url, "update download"); !secure) return util::make_error(secure.error());

    const auto dir = config_.target.parent_path().empty() ? std::filesystem::path(".") : config_.target.parent_path();
    TempFile temp;
    std::string templ = (dir / ("." + config_.target.filename().string() + ".update-XXXXXX")).string();
    temp.fd = ::mkstemp(templ.data());  // created exclusively, mode 0600
    if (temp.fd < 0) {
        return util::make_error(fmt::format("cannot create the download file in {}: {}", dir.string(),
                                            util::fs::os_error_text(errno)));
    }
    temp.path = templ;

    std::string data;
    auto sink = std::make_shared<util::http::BodySink>();
    sink->on_start = [&](int status, std::optional<std::uint64_t> length) -> util::Status {
        if (status != 200) return util::make_error("the update download answered " + util::http::status_text(status));
        if (length && *length > config_.max_download_bytes) {
            return util::make_error(fmt::format("the update is larger than {} bytes", config_.max_download_bytes));
        }
        auto started = util::json::Ordered::object();
        started["event"] = "Started";
        started["data"] = util::json::Ordered::object();
        started["data"]["contentLength"] = length ? util::json::Ordered(*length) : util::json::Ordered();
        if (progress) progress(started);
        return {};
    };
    sink->on_chunk = [&](std::string_view chunk) -> util::Status {
        if (auto ok = write_all(temp.fd, chunk); !ok) return ok;
        data.append(chunk);
        auto event = util::json::Ordered::object();
        event["event"] = "Progress";
        event["data"] = util::json::Ordered::object();
        event["data"]["chunkLength"] = chunk.size();
        if (progress) progress(event);
        return {};
    };
    util::http::ClientOptions options;
    options.total_timeout = config_.download_timeout;
    options.max_body_bytes = config_.max_download_bytes;
    options.stall_timeout = config_.stall_timeout;
    auto client = util::http::Client::create(options);
    if (!client) return util::make_error(client.error());
    util::http::Request request;
    request.url = offer.url;
    request.sink = sink;
    auto outcome = client->send(request);
    if (!outcome.ok()) return util::make_error("the update download failed: " + outcome.failure().description);

    if (auto ok = verify(*key, *sig, data); !ok) return ok;

    if (::fchmod(temp.fd, 0755) != 0 || ::fsync(temp.fd) != 0) {
        return util::make_error(fmt::format("cannot finish the download file: {}", util::fs::os_error_text(errno)));
    }
    ::close(temp.fd);
    temp.fd = -1;
    if (::rename(temp.path.c_str(), config_.target.c_str()) != 0) {
        return util::make_error(fmt::format("cannot replace {}: {}", config_.target.string(), util::fs::os_error_text(errno)));
    }
    temp.keep = true;
    if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    auto finished = util::json::Ordered::object();
    finished["event"] = "Finished";
    if (progress) progress(finished);
    return {};
}

}  // namespace app::updater
