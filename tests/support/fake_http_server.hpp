#pragma once
// A tiny scripted HTTP/1.1 server on 127.0.0.1 for tests: it answers each
// request with the next scripted reply (status, headers, body, a delay, a
// stall or a reset) and records what it was sent. One connection per request
// ("Connection: close"), each served on its own thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/http.hpp"

namespace test {

struct FakeReply {
    enum class Fault {
        None,
        StallBeforeHeaders,  // reads the request, then sends nothing until the server stops
        StallMidBody,        // sends the headers and half the body, then nothing more
        ResetBeforeHeaders,  // reads the request, then resets the connection
        ResetMidBody,        // sends the headers and half the body, then resets
        CloseBeforeHeaders,  // reads the request, then closes without a word
    };

    int status = 200;
    std::string reason;  // empty: the standard phrase of the status
    std::vector<util::http::Header> headers;
    std::string body;
    bool add_content_length = true;
    std::chrono::milliseconds delay{0};  // before the status line
    Fault fault = Fault::None;

    // A JSON body with "Content-Type: application/json".
    static FakeReply json(int status, std::string body);
    // A body with the given content type (none when empty).
    static FakeReply with_type(int status, std::string content_type, std::string body);
    static FakeReply failing(Fault fault, std::string body = "{\"content\":\"partial answer\"}");
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<util::http::Header> headers;
    std::string body;

    // The value of the named header (case-insensitive), or nothing.
    std::optional<std::string> header(std::string_view name) const;
    std::size_t header_count(std::string_view name) const;
};

class FakeHttpServer {
public:
    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    int port() const { return port_; }
    // "http://127.0.0.1:{port}"
    std::string url() const;

    // Replies are used in the order pushed; once they run out, the fallback
    // answers (404 with an empty body unless set).
    void push(FakeReply reply);
    void set_fallback(FakeReply reply);

    // Replies for one path (the request target without its query): its own
    // pushed replies first, then its own fallback when set; a path without
    // either is answered as above.
    void push_for(const std::string& path, FakeReply reply);
    void set_fallback_for(const std::string& path, FakeReply reply);

    // Down: the listening socket is closed, so connections are refused. Up:
    // it listens again on the same port. Recorded requests are kept.
    void set_down(bool down);
    bool down() const;

    // The recorded requests for one path, and a wait for their count.
    std::vector<RecordedRequest> requests_for(const std::string& path) const;
    bool wait_for_requests_to(const std::string& path, std::size_t count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    std::vector<RecordedRequest> requests() const;
    // Waits until at least `count` requests were recorded; false on time-out.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

    // Releases stalled connections and stops serving; the destructor calls it.
    void stop();

private:
    void accept_loop(int listen_fd);
    void serve(int fd);
    std::optional<RecordedRequest> read_request(int fd);
    FakeReply next_reply(const std::string& path);
    void open_listener(int port);
    void close_listener();
    bool wait_stopped(std::chrono::milliseconds d);

    int listen_fd_ = -1;
    int port_ = 0;
    mutable std::mutex mutex_;
    mutable std::condition_variable cv_;
    bool stopping_ = false;
    std::deque<FakeReply> script_;
    FakeReply fallback_;
    std::map<std::string, std::deque<FakeReply>> path_script_;
    std::map<std::string, FakeReply> path_fallback_;
    bool down_ = false;
    std::mutex listener_mutex_;  // open/close of the listener
    std::vector<RecordedRequest> requests_;
    std::set<int> open_fds_;
    std::vector<std::thread> workers_;
    std::thread acceptor_;
};

// A loopback port on which nothing listens (bound once by the system, then released).
int unused_loopback_port();

// The AI proxy's answer to a classification request: {"content": VERDICT},
// the verdict being the model's JSON text.
FakeReply model_answer(const std::string& verdict_json, std::chrono::milliseconds delay = std::chrono::milliseconds(0));
// A verdict of relevant work ("Working on it", "Editing", typing).
std::string relevant_verdict();
// Answers every classification request with `verdict_json` and every health
// probe with "{}".
void serve_verdicts(FakeHttpServer& proxy, const std::string& verdict_json = relevant_verdict());

}  // namespace test
