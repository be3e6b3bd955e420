#include "support/fake_http_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <stdexcept>

#include <fmt/format.h>

#include "util/text.hpp"
#include "util/json.hpp"

namespace test {
namespace {

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && util::text::ascii_lower(a) == util::text::ascii_lower(b);
}

bool send_all(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

void reset_and_close(int fd) {
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::close(fd);
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

}  // namespace

FakeReply FakeReply::json(int status, std::string body) {
    return with_type(status, "application/json", std::move(body));
}

FakeReply FakeReply::with_type(int status, std::string content_type, std::string body) {
    FakeReply r;
    r.status = status;
    if (!content_type.empty()) r.headers.push_back({"Content-Type", std::move(content_type)});
    r.body = std::move(body);
    return r;
}

FakeReply FakeReply::failing(Fault fault, std::string body) {
    FakeReply r = json(200, std::move(body));
    r.fault = fault;
    return r;
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& h : headers) {
        if (iequals(h.name, name)) return h.value;
    }
    return std::nullopt;
}

std::size_t RecordedRequest::header_count(std::string_view name) const {
    std::size_t n = 0;
    for (const auto& h : headers) n += iequals(h.name, name) ? 1 : 0;
    return n;
}

FakeHttpServer::FakeHttpServer() {
    fallback_.status = 404;
    open_listener(0);
}

void FakeHttpServer::open_listener(int port) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) throw std::runtime_error("fake server: socket failed");
    int one = 1;
    ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 16) != 0) {
        ::close(listen_fd_);
        listen_fd_ = -1;
        throw std::runtime_error("fake server: bind failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this, fd = listen_fd_] { accept_loop(fd); });
}

void FakeHttpServer::close_listener() {
    if (listen_fd_ < 0) return;
    ::shutdown(listen_fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_fd_);
    listen_fd_ = -1;
}

void FakeHttpServer::set_down(bool down) {
    std::lock_guard listener(listener_mutex_);
    {
        std::lock_guard lock(mutex_);
        if (stopping_ || down_ == down) return;
        down_ = down;
    }
    if (down) {
        close_listener();
    } else {
        // The port was ours a moment ago; retry briefly while the system lets go of it.
        for (int attempt = 0;; ++attempt) {
            try {
                open_listener(port_);
                return;
            } catch (const std::runtime_error&) {
                if (attempt >= 200) throw;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        }
    }
}

bool FakeHttpServer::down() const {
    std::lock_guard lock(mutex_);
    return down_;
}

void FakeHttpServer::push_for(const std::string& path, FakeReply reply) {
    std::lock_guard lock(mutex_);
    path_script_[path].push_back(std::move(reply));
}

void FakeHttpServer::set_fallback_for(const std::string& path, FakeReply reply) {
    std::lock_guard lock(mutex_);
    path_fallback_[path] = std::move(reply);
}

std::vector<RecordedRequest> FakeHttpServer::requests_for(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : requests()) {
        if (r.path.substr(0, r.path.find('?')) == path) out.push_back(std::move(r));
    }
    return out;
}

bool FakeHttpServer::wait_for_requests_to(const std::string& path, std::size_t count,
                                          std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (requests_for(path).size() < count) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

FakeHttpServer::~FakeHttpServer() { stop(); }

std::string FakeHttpServer::url() const { return fmt::format("http://127.0.0.1:{}", port_); }

void FakeHttpServer::push(FakeReply reply) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(reply));
}

void FakeHttpServer::set_fallback(FakeReply reply) {
    std::lock_guard lock(mutex_);
    fallback_ = std::move(reply);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeHttpServer::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void FakeHttpServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    }
    cv_.notify_all();
    {
        std::lock_guard listener(listener_mutex_);
        close_listener();
    }
    std::vector<std::thread> workers;
    {
        std::lock_guard lock(mutex_);
        workers.swap(workers_);
    }
    for (auto& t : workers) {
        if (t.joinable()) t.join();
    }
}

void FakeHttpServer::accept_loop(int listen_fd) {
    for (;;) {
        int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0 && (errno == EINVAL || errno == EBADF)) return;  // the listener was shut down
        std::lock_guard lock(mutex_);
        if (stopping_ || down_) {
            if (fd >= 0) ::close(fd);
            return;
        }
        if (fd < 0) continue;
        open_fds_.insert(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

bool FakeHttpServer::wait_stopped(std::chrono::milliseconds d) {
    std::unique_lock lock(mutex_);
    if (d.count() <= 0) return stopping_;
    return cv_.wait_for(lock, d, [&] { return stopping_; });
}

FakeReply FakeHttpServer::next_reply(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (auto it = path_script_.find(path); it != path_script_.end() && !it->second.empty()) {
        FakeReply r = std::move(it->second.front());
        it->second.pop_front();
        return r;
    }
    if (auto it = path_fallback_.find(path); it != path_fallback_.end()) return it->second;
    if (script_.empty()) return fallback_;
    FakeReply r = std::move(script_.front());
    script_.pop_front();
    return r;
}

std::optional<RecordedRequest> FakeHttpServer::read_request(int fd) {
    std::string data;
    char buf[16384];
    std::size_t head_end = std::string::npos;
    while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        data.append(buf, static_cast<std::size_t>(n));
        // Anything that does not open with a method token is not ours to answer.
        if (!data.empty() && !(data[0] >= 'A' && data[0] <= 'Z')) return std::nullopt;
    }
    RecordedRequest req;
    std::string_view head(data.data(), head_end);
    auto line_end = head.find("\r\n");
    std::string_view request_line = head.substr(0, line_end);
    auto sp1 = request_line.find(' ');
    auto sp2 = request_line.find(' ', sp1 + 1);
    if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) return std::nullopt;
    req.method = std::string(request_line.substr(0, sp1));
    req.path = std::string(request_line.substr(sp1 + 1, sp2 - sp1 - 1));
    std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        auto end = head.find("\r\n", pos);
        if (end == std::string_view::npos) end = head.size();
        std::string_view line = head.substr(pos, end - pos);
        auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            req.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
        }
        pos = end + 2;
    }
    std::size_t content_length = 0;
    if (auto cl = req.header("Content-Length")) content_length = std::stoul(*cl);
    if (auto expect = req.header("Expect"); expect && iequals(*expect, "100-continue")) {
        send_all(fd, "HTTP/1.1 100 Continue\r\n\r\n");
    }
    req.body = data.substr(head_end + 4);
    while (req.body.size() < content_length) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) return std::nullopt;
        req.body.append(buf, static_cast<std::size_t>(n));
    }
    return req;
}

void FakeHttpServer::serve(int fd) {
    auto finish = [&](bool reset) {
        {
            std::lock_guard lock(mutex_);
            open_fds_.erase(fd);
        }
        if (reset) reset_and_close(fd); else ::close(fd);
    };

    auto request = read_request(fd);
    if (!request) return finish(false);
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(*request);
    }
    cv_.notify_all();

    FakeReply reply = next_reply(request->path.substr(0, request->path.find('?')));
    using Fault = FakeReply::Fault;
    if (wait_stopped(reply.delay)) return finish(false);
    switch (reply.fault) {
        case Fault::StallBeforeHeaders:
            wait_stopped(std::chrono::hours(1));
            return finish(false);
        case Fault::ResetBeforeHeaders:
            return finish(true);
        case Fault::CloseBeforeHeaders:
            return finish(false);
        default:
            break;
    }

    std::string reason = reply.reason;
    if (reason.empty()) reason = std::string(util::http::canonical_reason(reply.status).value_or("Unknown"));
    std::string head = fmt::format("HTTP/1.1 {} {}\r\n", reply.status, reason);
    for (const auto& h : reply.headers) head += fmt::format("{}: {}\r\n", h.name, h.value);
    if (reply.add_content_length) head += fmt::format("Content-Length: {}\r\n", reply.body.size());
    head += "Connection: close\r\n\r\n";

    const bool mid_body = reply.fault == Fault::StallMidBody || reply.fault == Fault::ResetMidBody;
    std::string_view body = reply.body;
    if (mid_body) body = body.substr(0, body.size() / 2);
    if (!send_all(fd, head) || !send_all(fd, body)) return finish(false);
    if (reply.fault == Fault::StallMidBody) {
        wait_stopped(std::chrono::hours(1));
        return finish(false);
    }
    if (reply.fault == Fault::ResetMidBody) return finish(true);
    ::shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket goes away.
    char drain[4096];
    while (::recv(fd, drain, sizeof drain, 0) > 0) {
    }
    finish(false);
}

int unused_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

FakeReply model_answer(const std::string& verdict_json, std::chrono::milliseconds delay) {
    auto reply = FakeReply::json(200, util::json::dump_compact(util::json::Value{{"content", verdict_json}}));
    reply.delay = delay;
    return reply;
}

std::string relevant_verdict() {
    return util::json::dump_compact(util::json::Value{{"category", "relevant"},
                                                      {"relevance_score", 80},
                                                      {"reason", "Working on it"},
                                                      {"activity_label", "Editing"},
                                                      {"human_signal", "typing"},
                                                      {"human_confidence", 70}});
}

void serve_verdicts(FakeHttpServer& proxy, const std::string& verdict_json) {
    proxy.set_fallback_for("/v1/chat/completions", model_answer(verdict_json));
    proxy.set_fallback_for("/health", FakeReply::json(200, "{}"));
}

}  // namespace test
