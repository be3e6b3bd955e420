#include "util/http.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include <curl/curl.h>
#include <fmt/format.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/ucnv_err.h>
#include <unicode/unistr.h>

#include "util/text.hpp"

namespace util::http {
namespace {

using Clock = std::chrono::steady_clock;

std::once_flag g_init_once;

std::string_view trim_ows(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && text::ascii_lower(a) == text::ascii_lower(b);
}

// What one exchange collects from libcurl's callbacks.
struct Exchange {
    bool read_body = true;
    std::size_t max_body = 0;
    int status = 0;
    std::string reason;
    std::vector<Header> headers;
    bool headers_done = false;
    bool stopped_after_headers = false;
    bool too_large = false;
    std::string body;
    BodySink* sink = nullptr;
    bool sink_started = false;
    std::optional<std::string> sink_error;
    std::size_t streamed = 0;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::size_t len = size * count;
    std::string_view line(data, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);

    if (line.rfind("HTTP/", 0) == 0) {
        // A new status line: an interim (1xx) answer's headers are forgotten.
        ex.headers.clear();
        ex.headers_done = false;
        ex.reason.clear();
        auto sp = line.find(' ');
        int code = 0;
        if (sp != std::string_view::npos) {
            std::string_view rest = line.substr(sp + 1);
            std::size_t i = 0;
            while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9') {
                code = code * 10 + (rest[i] - '0');
                ++i;
            }
            ex.reason = std::string(trim_ows(rest.substr(i)));
        }
        ex.status = code;
        return len;
    }
    if (line.empty()) {
        if (ex.status >= 200) {
            ex.headers_done = true;
            if (!ex.read_body) {
                ex.stopped_after_headers = true;
                return 0;  // ends the exchange here
            }
        }
        return len;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !ex.headers.empty()) {
        // An obsolete folded continuation of the previous header.
        ex.headers.back().value += ' ';
        ex.headers.back().value += trim_ows(line);
        return len;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    ex.headers.push_back(Header{std::string(trim_ows(line.substr(0, colon))), std::string(trim_ows(line.substr(colon + 1)))});
    return len;
}

// Hands the sink the status and announced length, once.
bool start_sink(Exchange& ex) {
    if (ex.sink_started) return !ex.sink_error;
    ex.sink_started = true;
    std::optional<std::uint64_t> length;
    for (auto it = ex.headers.rbegin(); it != ex.headers.rend(); ++it) {
        if (!iequals(it->name, "content-length")) continue;
        std::uint64_t n = 0;
        const auto* end = it->value.data() + it->value.size();
        auto [ptr, ec] = std::from_chars(it->value.data(), end, n);
        if (ec == std::errc() && ptr == end) length = n;
        break;
    }
    if (auto ok = ex.sink->on_start(ex.status, length); !ok) {
        ex.sink_error = ok.error();
        return false;
    }
    return true;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& ex = *static_cast<Exchange*>(user);
    const std::size_t len = size * count;
    if (!ex.read_body) {
        ex.stopped_after_headers = true;
        return len == 0 ? 1 : 0;
    }
    const std::size_t held = ex.sink ? ex.streamed : ex.body.size();
    if (len > ex.max_body - std::min(ex.max_body, held)) {
        ex.too_large = true;
        return len == 0 ? 1 : 0;
    }
    if (ex.sink) {
        if (!start_sink(ex)) return len == 0 ? 1 : 0;
        if (auto ok = ex.sink->on_chunk(std::string_view(data, len)); !ok) {
            ex.sink_error = ok.error();
            return len == 0 ? 1 : 0;
        }
        ex.streamed += len;
        return len;
    }
    ex.body.append(data, len);
    return len;
}

struct MultiDeleter {
    void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
struct ConverterDeleter {
    void operator()(UConverter* c) const { ucnv_close(c); }
};

// Any byte sequence that does not decode becomes one U+FFFD.
void to_unicode_replacement(const void* /*context*/, UConverterToUnicodeArgs* args, const char* /*codeUnits*/,
                            int32_t /*length*/, UConverterCallbackReason reason, UErrorCode* err) {
    if (reason > UCNV_IRREGULAR) return;  // reset, close, clone: nothing to substitute
    static const UChar kReplacement[] = {0xFFFD};
    *err = U_ZERO_ERROR;
    ucnv_cbToUWriteUChars(args, kReplacement, 1, 0, err);
}

std::string decode_with(std::string_view bytes, const char* charset) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, ConverterDeleter> conv(ucnv_open(charset, &status));
    if (U_FAILURE(status) || !conv) return text::sanitize_utf8(bytes);
    ucnv_setToUCallBack(conv.get(), to_unicode_replacement, nullptr, nullptr, nullptr, &status);
    if (U_FAILURE(status)) return text::sanitize_utf8(bytes);
    icu::UnicodeString decoded(bytes.data(), static_cast<int32_t>(bytes.size()), conv.get(), status);
    if (U_FAILURE(status)) return text::sanitize_utf8(bytes);
    std::string out;
    decoded.toUTF8String(out);
    return out;
}

bool is_utf8_label(std::string_view charset) { return charset == "utf-8" || charset == "utf8"; }

// Hosts that never go through a proxy: the user's own no_proxy list plus the
// loopback names, which no proxy could reach on the user's behalf.
std::string no_proxy_list() {
    const char* user = std::getenv("no_proxy");
    if (user == nullptr || *user == '\0') user = std::getenv("NO_PROXY");
    std::string list = user != nullptr ? user : "";
    if (list == "*") return list;
    if (!list.empty()) list += ',';
    return list + "localhost,127.0.0.0/8,::1";
}

}  // namespace

void global_init() {
    std::call_once(g_init_once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::optional<std::string> Response::header(std::string_view name) const {
    for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
        if (iequals(it->name, name)) return it->value;
    }
    return std::nullopt;
}

struct Client::Handle {
    CURL* easy = nullptr;
    std::mutex mutex;
    ~Handle() {
        if (easy != nullptr) curl_easy_cleanup(easy);
    }
};

Client::Client(ClientOptions options, std::unique_ptr<Handle> handle)
    : options_(options), handle_(std::move(handle)) {}
Client::Client(Client&&) noexcept = default;
Client& Client::operator=(Client&&) noexcept = default;
Client::~Client() = default;

Result<Client> Client::create(ClientOptions options) {
    global_init();
    auto handle = std::make_unique<Handle>();
    handle->easy = curl_easy_init();
    if (handle->easy == nullptr) return Error{"the HTTP client could not be created"};
    return Client(options, std::move(handle));
}

Outcome Client::send(const Request& request, std::optional<Clock::time_point> give_up_at) const {
    for (const auto& h : request.headers) {
        if (auto ok = check_header(h); !ok) return Failure{Failure::Stage::Request, ok.error()};
    }

    std::lock_guard lock(handle_->mutex);
    CURL* easy = handle_->easy;
    curl_easy_reset(easy);

    Exchange ex;
    ex.read_body = request.read_body;
    ex.max_body = options_.max_body_bytes;
    ex.sink = request.sink.get();
    char errbuf[CURL_ERROR_SIZE] = {0};
    // The handle must not keep pointers to this call's locals once it returns.
    struct ResetOnExit {
        CURL* easy;
        ~ResetOnExit() { curl_easy_reset(easy); }
    } reset_on_exit{easy};

    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    auto add_header = [&](const std::string& line) {
        curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
        if (next != nullptr) {
            (void)header_list.release();
            header_list.reset(next);
        }
    };
    // No "Expect: 100-continue" round trip for larger bodies.
    add_header("Expect:");
    for (const auto& h : request.headers) add_header(h.value.empty() ? h.name + ";" : h.name + ": " + h.value);

    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_DEFAULT_PROTOCOL, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    const std::string no_proxy = no_proxy_list();
    curl_easy_setopt(easy, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "Pellmarsh/" PELLMARSH_VERSION);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout.count()));
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout.count()));
    if (options_.stall_timeout.count() > 0) {
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_timeout.count()));
    }
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &ex);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &ex);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list.get());

    if (request.method == "GET" && request.body.empty()) {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        if (request.method != "POST") curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
    }

    std::unique_ptr<CURLM, MultiDeleter> multi(curl_multi_init());
    if (!multi || curl_multi_add_handle(multi.get(), easy) != CURLM_OK) {
        return Failure{Failure::Stage::Request, "the HTTP client could not start the request"};
    }

    CURLcode result = CURLE_OK;
    bool done = false;
    bool abandoned = false;
    while (!done) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi.get(), &running);
        if (mc != CURLM_OK) {
            curl_multi_remove_handle(multi.get(), easy);
            return Failure{Failure::Stage::Request, fmt::format("curl error: {}", curl_multi_strerror(mc))};
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
            if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
                result = msg->data.result;
                done = true;
            }
        }
        if (done) break;
        int wait_ms = 1000;
        if (give_up_at) {
            auto now = Clock::now();
            if (now >= *give_up_at) {
                abandoned = true;
                break;
            }
            auto remaining = std::chrono::ceil<std::chrono::milliseconds>(*give_up_at - now).count();
            wait_ms = static_cast<int>(std::min<long long>(wait_ms, remaining));
        }
        curl_multi_poll(multi.get(), nullptr, 0, wait_ms, nullptr);
    }
    // Dropping the handle from the multi stack closes a connection still in use.
    curl_multi_remove_handle(multi.get(), easy);
    multi.reset();

    if (abandoned) return Failure{Failure::Stage::Abandoned, "the request was abandoned: its wall-clock limit ran out"};
    // The headers are in when the body fails.
    auto read_failure = [&](std::string description) {
        return Failure{Failure::Stage::Read, std::move(description), ex.status, ex.reason};
    };
    // A body that was empty still reaches the sink's start.
    if (ex.sink && result == CURLE_OK && !start_sink(ex)) return read_failure(*ex.sink_error);
    if (ex.sink_error) return read_failure(*ex.sink_error);

    const bool complete = result == CURLE_OK || (ex.stopped_after_headers && ex.headers_done);
    if (!complete) {
        if (ex.too_large) {
            return read_failure(fmt::format("the response body is larger than {} bytes", options_.max_body_bytes));
        }
        std::string detail = text::trim_ascii(errbuf[0] != '\0' ? errbuf : curl_easy_strerror(result));
        std::string description = detail::transport_error_description(static_cast<int>(result), detail);
        if (ex.headers_done) return read_failure(std::move(description));
        return Failure{Failure::Stage::Request, std::move(description)};
    }

    Response response;
    response.status = ex.status;
    response.reason = std::move(ex.reason);
    response.headers = std::move(ex.headers);
    if (request.read_body) {
        response.body = std::move(ex.body);
        if (request.decode_text) response.text = decode_body(response.body, response.header("content-type").value_or(""));
    }
    return response;
}

std::optional<std::string> charset_of(std::string_view content_type) {
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        std::size_t next = rest.find(';');
        std::string_view param = trim_ows(rest.substr(0, next));
        auto eq = param.find('=');
        if (eq != std::string_view::npos && iequals(trim_ows(param.substr(0, eq)), "charset")) {
            std::string_view value = trim_ows(param.substr(eq + 1));
            if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
            if (value.empty()) return std::nullopt;
            return text::ascii_lower(value);
        }
        pos = next == std::string_view::npos ? next : pos + 1 + next;
    }
    return std::nullopt;
}

std::string decode_body(std::string_view body, std::string_view content_type) {
    if (body.substr(0, 3) == "\xEF\xBB\xBF") return text::sanitize_utf8(body.substr(3));
    if (body.substr(0, 2) == "\xFF\xFE") return decode_with(body.substr(2), "UTF-16LE");
    if (body.substr(0, 2) == "\xFE\xFF") return decode_with(body.substr(2), "UTF-16BE");
    auto charset = charset_of(content_type);
    if (!charset || is_utf8_label(*charset)) return text::sanitize_utf8(body);
    return decode_with(body, charset->c_str());
}

std::optional<std::string_view> canonical_reason(int status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 425: return "Too Early";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return std::nullopt;
    }
}

std::string status_text(int status, std::string_view server_reason) {
    if (auto reason = canonical_reason(status)) return fmt::format("{} {}", status, *reason);
    if (!server_reason.empty()) return fmt::format("{} {}", status, server_reason);
    return fmt::format("{}", status);
}

namespace {

struct UrlParts {
    std::string scheme;
    std::string host;
};

std::optional<UrlParts> split_url(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return std::nullopt;
    std::string copy(url);
    if (curl_url_set(handle.get(), CURLUPART_URL, copy.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
        return std::nullopt;
    }
    UrlParts parts;
    char* part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &part, 0) == CURLUE_OK && part != nullptr) {
        parts.scheme = text::ascii_lower(part);
        curl_free(part);
    }
    part = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &part, 0) == CURLUE_OK && part != nullptr) {
        parts.host = text::ascii_lower(part);
        curl_free(part);
    }
    return parts;
}

}  // namespace

std::optional<std::string> scheme_of(std::string_view url) {
    auto parts = split_url(url);
    if (!parts || parts->scheme.empty()) return std::nullopt;
    return parts->scheme;
}

bool has_loopback_host(std::string_view url) {
    auto parts = split_url(url);
    if (!parts) return false;
    const std::string& host = parts->host;
    if (host == "localhost" || host == "[::1]") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
        return (ntohl(v4.s_addr) >> 24) == 127;
    }
    return false;
}

Status check_transport_security(std::string_view url, std::string_view setting) {
    auto scheme = scheme_of(url);
    if (scheme == "https") return {};
    if (scheme == "http" && has_loopback_host(url)) return {};
    return Error{fmt::format(
        "{} must be an https:// address (plain http:// is accepted only for a loopback host such as 127.0.0.1)",
        setting)};
}

Status check_header(const Header& header) {
    static constexpr std::string_view kTokenExtras = "!#$%&'*+-.^_`|~";
    if (header.name.empty()) return Error{"invalid header: empty name"};
    for (unsigned char c : header.name) {
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                  kTokenExtras.find(static_cast<char>(c)) != std::string_view::npos;
        if (!ok) return Error{"invalid header name"};
    }
    for (unsigned char c : header.value) {
        if ((c < 0x20 && c != '\t') || c == 0x7F) return Error{fmt::format("invalid header value for {}", header.name)};
    }
    return {};
}

namespace detail {

std::string transport_error_description(int curl_code, std::string_view detail) {
    std::string_view kind;
    switch (static_cast<CURLcode>(curl_code)) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            kind = "invalid address";
            break;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
            kind = "dns error";
            break;
        case CURLE_COULDNT_CONNECT:
            kind = "error trying to connect";
            break;
        case CURLE_OPERATION_TIMEDOUT:
            kind = "timed out";
            break;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_CLIENTCERT:
            kind = "tls handshake error";
            break;
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_HTTP3:
        case CURLE_QUIC_CONNECT_ERROR:
            kind = "connection error";
            break;
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
            kind = "connection closed early";
            break;
        case CURLE_WEIRD_SERVER_REPLY:
            kind = "invalid response";
            break;
        default:
            kind = "curl error";
            break;
    }
    if (detail.empty()) return std::string(kind);
    return fmt::format("{}: {}", kind, detail);
}

}  // namespace detail

}  // namespace util::http
