#pragma once
// The one HTTP client layer of the program (libcurl underneath).
//
// A `Client` carries its time-outs and sends one request at a time: method,
// address, headers and body go out; the status, its reason phrase, the
// headers and the body (raw and decoded as text) come back, or a `Failure`
// that says at which stage the exchange broke and why. Redirects are never
// followed; TLS peers are checked against the system's trust store; only
// http and https addresses are used. A caller may also give the call a
// wall-clock limit, after which the exchange is dropped.
//
// `global_init` must run once at start-up, before any thread sends a request.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "util/result.hpp"

namespace util::http {

// Sets up libcurl for the whole process. Safe to call more than once; only
// the first call does the work. Call it at start-up, before other threads run.
void global_init();

struct Header {
    std::string name;
    std::string value;
    friend bool operator==(const Header&, const Header&) = default;
};

// Streams a response body instead of holding it: `on_start` gets the status
// and the announced length (nothing when the server sent none) once the
// headers are in, then `on_chunk` each piece as it arrives. An error from
// either ends the exchange as a Read failure carrying that error's text.
// The client's `max_body_bytes` bounds the streamed total.
struct BodySink {
    std::function<Status(int status, std::optional<std::uint64_t> content_length)> on_start;
    std::function<Status(std::string_view chunk)> on_chunk;
};

struct Request {
    std::string method = "GET";
    std::string url;
    std::vector<Header> headers;
    std::string body;
    // False: the exchange ends as soon as the status and headers are in
    // (the body is neither read nor waited for).
    bool read_body = true;
    // False: the body is kept as bytes only and `Response::text` stays empty.
    bool decode_text = true;
    // With a sink the body goes there; `Response::body` and `text` stay empty.
    std::shared_ptr<BodySink> sink;
};

struct Response {
    int status = 0;
    // The reason phrase as the server sent it (may be empty, e.g. over HTTP/2).
    std::string reason;
    std::vector<Header> headers;
    std::string body;  // raw bytes
    std::string text;  // the body decoded (see decode_body)

    // The last value of the named header (name compared case-insensitively).
    std::optional<std::string> header(std::string_view name) const;
};

struct Failure {
    enum class Stage {
        Request,    // no response arrived (address, connection, TLS, time-out before the headers...)
        Read,       // the status and headers arrived, the body could not be read whole
        Abandoned,  // the caller's wall-clock limit ran out first; the exchange was dropped
    };
    Stage stage = Stage::Request;
    std::string description;
    // For a Read failure: the status and reason phrase that had arrived.
    int status = 0;
    std::string reason;
};

// Either a response or a failure.
class Outcome {
public:
    Outcome(Response r) : v_(std::move(r)) {}  // NOLINT implicit
    Outcome(Failure f) : v_(std::move(f)) {}   // NOLINT implicit
    bool ok() const { return v_.index() == 0; }
    const Response& response() const { return std::get<0>(v_); }
    Response& response() { return std::get<0>(v_); }
    const Failure& failure() const { return std::get<1>(v_); }

private:
    std::variant<Response, Failure> v_;
};

struct ClientOptions {
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
    // Limit on the whole exchange; zero means none.
    std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
    // A larger body is not held: reading stops and the call fails at the Read stage.
    std::size_t max_body_bytes = kDefaultMaxBodyBytes;
    // A transfer that moves no byte for this long fails (a stall); zero means
    // no such limit. Whole seconds.
    std::chrono::seconds stall_timeout{0};
    static constexpr std::size_t kDefaultMaxBodyBytes = 4u << 20;
};

class Client {
public:
    // Fails only when libcurl cannot give a handle (out of resources).
    static Result<Client> create(ClientOptions options = {});

    Client(Client&&) noexcept;
    Client& operator=(Client&&) noexcept;
    ~Client();

    const ClientOptions& options() const { return options_; }

    // Sends the request and waits for the outcome. With `give_up_at`, the
    // call returns a Failure of stage Abandoned once that moment passes.
    // Calls on one client are serialised.
    Outcome send(const Request& request,
                 std::optional<std::chrono::steady_clock::time_point> give_up_at = std::nullopt) const;

private:
    struct Handle;
    Client(ClientOptions options, std::unique_ptr<Handle> handle);
    ClientOptions options_;
    std::unique_ptr<Handle> handle_;
};

// Decodes a body by the character set of the response: a byte-order mark
// (UTF-8, UTF-16LE, UTF-16BE) decides first and is dropped; otherwise the
// "charset" parameter of the content type; UTF-8 when none is named or the
// named one is unknown. Bytes that do not decode become U+FFFD.
std::string decode_body(std::string_view body, std::string_view content_type);

// The "charset" parameter of a content type, lower-cased and unquoted.
std::optional<std::string> charset_of(std::string_view content_type);

// The standard reason phrase of a status ("Bad Gateway" for 502), or nothing.
std::optional<std::string_view> canonical_reason(int status);

// "502 Bad Gateway": the code and its standard phrase (the server's phrase
// for a code without one, or the bare code when there is none either).
std::string status_text(int status, std::string_view server_reason = {});

// True when the address's host is a loopback name or address
// ("localhost", 127.0.0.0/8, ::1).
bool has_loopback_host(std::string_view url);

// The scheme of the address, lower-cased ("https"), or nothing when it has none.
std::optional<std::string> scheme_of(std::string_view url);

// A plain-http address is accepted only for a loopback host; anything else
// that is not https is refused. `setting` names where the address came from
// and appears in the error text.
Status check_transport_security(std::string_view url, std::string_view setting);

// Header names must be tokens and values free of control characters other
// than tab; the error names the header, never its value.
Status check_header(const Header& header);

namespace detail {
// The description of a libcurl failure code with libcurl's own detail text.
// Network causes (name resolution, refused or reset connection, time-out,
// TLS) always carry a word that the failure-reason tests know.
std::string transport_error_description(int curl_code, std::string_view detail);
}  // namespace detail

}  // namespace util::http
