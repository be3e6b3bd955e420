#include "storage/capture_log.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/paths.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace storage::capture_log {
namespace {

const std::vector<std::string> kFields = {"timestamp",
                                          "status",
                                          "app",
                                          "screenshot_path",
                                          "ocr_char_count",
                                          "estimated_tokens",
                                          "estimated_cost_usd",
                                          "estimated_prompt_tokens",
                                          "estimated_completion_tokens",
                                          "provider",
                                          "model",
                                          "error",
                                          "llm_input_prompt",
                                          "llm_output_raw"};

// --- file access ---

std::string pread_some(int fd, std::uint64_t offset, std::size_t length) {
    std::string out(length, '\0');
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd, out.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return out;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// --- reading newest first ---
//
// The answer is the `limit` entries that come first when all entries are
// ordered by timestamp text (descending; equal texts in file order). Reading
// and parsing the whole file for every call costs a full pass over a log
// that grows by every capture. Instead the reader keeps, per file, a small
// index: the position and timestamp of the best-ranked lines (at most about
// two thousand), together with the rank below which lines were dropped from
// it. It is built by one pass that reads only each line's timestamp, then
// extended with whatever was appended since; a call parses just the lines it
// returns. Only when the index cannot tell (a limit beyond what it holds,
// many damaged lines) does a call read the whole file.

// One line of the file that may be an entry.
struct Line {
    std::string ts;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

bool ranks_above(const std::string& ts_a, std::uint64_t off_a, const std::string& ts_b, std::uint64_t off_b) {
    if (ts_a != ts_b) return ts_a > ts_b;
    return off_a < off_b;
}
bool line_ranks_above(const Line& a, const Line& b) { return ranks_above(a.ts, a.offset, b.ts, b.offset); }

constexpr std::size_t kIndexKeep = 1000;
constexpr std::size_t kIndexSlack = 1000;
constexpr std::size_t kScanChunk = 1 << 20;
constexpr std::size_t kGuardBytes = 64;

// What the file system tells of the file: any write changes its size or its
// modification and change times, any replacement its inode.
struct Stamp {
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t size = 0;
    std::int64_t mtime_sec = 0, mtime_nsec = 0;
    std::int64_t ctime_sec = 0, ctime_nsec = 0;

    friend bool operator==(const Stamp&, const Stamp&) = default;
};

Stamp stamp_of(const struct stat& st) {
    return Stamp{st.st_dev,
                 st.st_ino,
                 static_cast<std::uint64_t>(st.st_size),
                 static_cast<std::int64_t>(st.st_mtim.tv_sec),
                 static_cast<std::int64_t>(st.st_mtim.tv_nsec),
                 static_cast<std::int64_t>(st.st_ctim.tv_sec),
                 static_cast<std::int64_t>(st.st_ctim.tv_nsec)};
}

std::int64_t wall_nanos() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Whether every write after `seen_at` (wall clock, nanoseconds) is bound to
// change the stamp. File times come from a clock that advances in ticks (a
// few milliseconds; whole seconds on some file systems), so a write in the
// same tick as the last one can leave both times as they were. A stamp seen
// well after its last change is safe; a fresher one is not trusted, and the
// next read indexes the file afresh.
bool stamp_settled(const Stamp& s, std::int64_t seen_at) {
    const bool whole_seconds = s.mtime_nsec == 0 && s.ctime_nsec == 0;
    const std::int64_t margin = whole_seconds ? 2'000'000'000 : 100'000'000;
    const std::int64_t newest = std::max(s.mtime_sec * 1'000'000'000 + s.mtime_nsec,
                                         s.ctime_sec * 1'000'000'000 + s.ctime_nsec);
    return seen_at - newest > margin;
}

struct FileIndex {
    bool valid = false;
    // The file as last seen, and whether that sight can be trusted to notice
    // any later write (see `stamp_settled`).
    Stamp stamp;
    bool trusted = false;
    // The file as this program's last append left it.
    std::optional<Stamp> own_append;
    std::uint64_t scanned = 0;  // lines in [0, scanned) are indexed; 0 or just after a line feed
    std::string guard;          // the bytes just before `scanned`, to notice a rewritten file
    // Every possible entry of [0, scanned) that ranks above `floor` (all of
    // them while `complete`).
    std::vector<Line> top;
    bool sorted = true;
    bool complete = true;
    Line floor;  // the best-ranked line ever dropped from `top`
};

std::mutex g_index_mutex;
std::map<std::string, FileIndex> g_indexes;

// The timestamp a line would have if it is a valid entry; nothing when it
// cannot be one. Lines as this program writes them start with the timestamp
// key and are taken without parsing; any other line is parsed in full. A
// line that only looks valid is weeded out when it is read.
std::optional<std::string> line_timestamp(std::string_view line) {
    constexpr std::string_view kPrefix = "{\"timestamp\":\"";
    if (line.substr(0, kPrefix.size()) == kPrefix) {
        auto rest = line.substr(kPrefix.size());
        auto close = rest.find('"');
        if (close != std::string_view::npos && rest.substr(0, close).find('\\') == std::string_view::npos) {
            return std::string(rest.substr(0, close));
        }
    }
    auto entry = parse_line(line);
    if (!entry) return std::nullopt;
    return std::move(entry->timestamp);
}

void consider(FileIndex& ix, Line line) {
    if (!ix.complete && !line_ranks_above(line, ix.floor)) return;
    ix.top.push_back(std::move(line));
    ix.sorted = false;
    if (ix.top.size() <= kIndexKeep + kIndexSlack) return;
    std::sort(ix.top.begin(), ix.top.end(), line_ranks_above);
    ix.floor = ix.top[kIndexKeep];
    ix.top.resize(kIndexKeep);
    ix.complete = false;
    ix.sorted = true;
}

void extend_index(FileIndex& ix, int fd, std::uint64_t size) {
    std::string carry;
    std::uint64_t pos = ix.scanned;  // file offset of carry's first byte
    while (pos + carry.size() < size) {
        std::uint64_t from = pos + carry.size();
        std::string chunk =
            pread_some(fd, from, static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, size - from)));
        if (chunk.empty()) break;
        std::string data = std::move(carry);
        data += chunk;
        std::size_t start = 0;
        while (const void* hit = std::memchr(data.data() + start, '\n', data.size() - start)) {
            std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) - data.data());
            if (auto ts = line_timestamp(std::string_view(data).substr(start, nl - start))) {
                consider(ix, Line{std::move(*ts), pos + start, nl - start});
            }
            start = nl + 1;
            ix.scanned = pos + start;
        }
        carry = data.substr(start);
        pos += start;
    }
    std::size_t guard = static_cast<std::size_t>(std::min<std::uint64_t>(kGuardBytes, ix.scanned));
    ix.guard = pread_some(fd, ix.scanned - guard, guard);
}

// Brings the file's index up to date. The index is used only while the file
// is exactly as last seen (`stamp`, moved on by this program's own appends,
// whose lines the next call indexes); any other change, a same-size edit in
// place included, indexes the file afresh, and so does every call until a
// stamp has been seen late enough to be trusted. This program's own appends
// keep the trust: only a write by another program within the same clock tick
// as one of them could go unnoticed. `seen_at` is the wall clock taken just
// before `st` was.
FileIndex& current_index(const std::filesystem::path& file, int fd, const struct stat& st, std::int64_t seen_at) {
    FileIndex& ix = g_indexes[file.native()];
    const Stamp stamp = stamp_of(st);
    bool same = ix.valid && ix.trusted && ix.stamp == stamp && stamp.size >= ix.scanned &&
                pread_some(fd, ix.scanned - ix.guard.size(), ix.guard.size()) == ix.guard;
    if (!same) {
        auto own_append = ix.own_append;
        ix = FileIndex{};
        ix.valid = true;
        ix.stamp = stamp;
        ix.own_append = own_append;
        ix.trusted = stamp_settled(stamp, seen_at) || stamp == own_append;
    }
    extend_index(ix, fd, stamp.size);
    return ix;
}

// After this program appended `appended` bytes to a file whose stamp was
// `before`, the index of that file (if it was current) stays current up to
// where it had scanned; the next read indexes the new lines.
void note_own_append(const std::filesystem::path& file, const Stamp& before, std::uint64_t appended, int fd) {
    std::unique_lock lock(g_index_mutex, std::try_to_lock);
    if (!lock) return;  // a read is busy; the next one indexes afresh
    auto it = g_indexes.find(file.native());
    if (it == g_indexes.end()) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    const Stamp after = stamp_of(st);
    if (after.dev != before.dev || after.ino != before.ino || after.size != before.size + appended) return;
    FileIndex& ix = it->second;
    ix.own_append = after;
    if (ix.valid && ix.trusted && ix.stamp == before) ix.stamp = after;
}

struct Candidate {
    CaptureLogEntry entry;
    std::uint64_t offset;
};

std::vector<CaptureLogEntry> best_of(std::vector<Candidate> found, std::uint64_t limit) {
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return ranks_above(a.entry.timestamp, a.offset, b.entry.timestamp, b.offset);
    });
    if (found.size() > limit) found.resize(static_cast<std::size_t>(limit));
    std::vector<CaptureLogEntry> out;
    out.reserve(found.size());
    for (auto& c : found) out.push_back(std::move(c.entry));
    return out;
}

// Every piece of the file between line feeds, parsed.
std::vector<CaptureLogEntry> read_all(int fd, std::uint64_t size, std::uint64_t limit) {
    std::string text = pread_some(fd, 0, static_cast<std::size_t>(size));
    std::vector<Candidate> found;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text.find('\n', start);
        std::size_t end = nl == std::string::npos ? text.size() : nl;
        if (auto e = parse_line(std::string_view(text).substr(start, end - start))) {
            found.push_back({std::move(e).value(), start});
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return best_of(std::move(found), limit);
}

std::vector<CaptureLogEntry> read_newest(int fd, const std::filesystem::path& file, const struct stat& st,
                                         std::int64_t seen_at, std::uint64_t limit) {
    const auto size = static_cast<std::uint64_t>(st.st_size);
    std::lock_guard lock(g_index_mutex);
    FileIndex& ix = current_index(file, fd, st, seen_at);
    if (!ix.sorted) {
        std::sort(ix.top.begin(), ix.top.end(), line_ranks_above);
        ix.sorted = true;
    }

    std::vector<Candidate> found;
    for (std::size_t i = 0; i < ix.top.size() && found.size() < limit;) {
        const Line& line = ix.top[i];
        auto entry = parse_line(pread_some(fd, line.offset, static_cast<std::size_t>(line.length)));
        if (!entry) {
            ix.top.erase(ix.top.begin() + static_cast<std::ptrdiff_t>(i));  // not an entry after all
            continue;
        }
        found.push_back({std::move(entry).value(), line.offset});
        ++i;
    }
    if (found.size() < limit && !ix.complete) return read_all(fd, size, limit);

    // The unfinished piece after the last line feed counts too.
    if (size > ix.scanned) {
        std::string tail = pread_some(fd, ix.scanned, static_cast<std::size_t>(size - ix.scanned));
        if (auto e = parse_line(tail)) found.push_back({std::move(e).value(), ix.scanned});
    }
    return best_of(std::move(found), limit);
}

std::vector<CaptureLogEntry> read_newest(const std::filesystem::path& file, std::uint64_t limit) {
    if (limit == 0) return {};
    auto opened = util::fs::open_regular_file(file);
    if (!opened) return {};
    const int fd = *opened;
    std::vector<CaptureLogEntry> out;
    const std::int64_t seen_at = wall_nanos();
    struct stat st {};
    if (::fstat(fd, &st) == 0) out = read_newest(fd, file, st, seen_at, limit);
    ::close(fd);
    return out;
}

}  // namespace

util::json::Ordered to_json(const CaptureLogEntry& e) {
    util::json::Ordered out = util::json::Ordered::object();
    out["timestamp"] = e.timestamp;
    out["status"] = e.status;
    out["app"] = e.app;
    out["screenshot_path"] = e.screenshot_path;
    out["ocr_char_count"] = e.ocr_char_count;
    out["estimated_tokens"] = e.estimated_tokens;
    // A number that JSON cannot hold would make the line unreadable.
    out["estimated_cost_usd"] = std::isfinite(e.estimated_cost_usd) ? e.estimated_cost_usd : 0.0;
    out["estimated_prompt_tokens"] = e.estimated_prompt_tokens;
    out["estimated_completion_tokens"] = e.estimated_completion_tokens;
    out["provider"] = e.provider;
    out["model"] = e.model;
    out["error"] = e.error;
    out["llm_input_prompt"] = e.llm_input_prompt;
    out["llm_output_raw"] = e.llm_output_raw;
    return out;
}

std::string to_line(const CaptureLogEntry& entry) { return util::json::dump_compact(to_json(entry)); }

util::Result<CaptureLogEntry> parse_line(std::string_view line) {
    if (!util::text::is_valid_utf8(line)) return util::Error{"invalid UTF-8"};
    auto value = util::json::parse(line);
    if (!value) return util::Error{value.error()};
    auto record = util::json::Record::open(*value, "CaptureLogEntry", kFields);
    if (!record) return util::Error{record.error()};
    const auto& r = *record;

    std::string err;
    auto take = [&err](auto result, auto& out) {
        if (!result) {
            err = result.error();
            return false;
        }
        out = std::move(result).value();
        return true;
    };
    auto number = [&r](std::string_view field) -> util::Result<double> {
        const auto* v = r.get(field);
        if (!v) return r.missing(field);
        return util::json::read_f64(*v);
    };

    CaptureLogEntry e;
    bool ok = take(r.required_string("timestamp"), e.timestamp) && take(r.required_string("status"), e.status) &&
              take(r.required_string("app"), e.app) && take(r.required_string("screenshot_path"), e.screenshot_path) &&
              take(r.required_u64("ocr_char_count"), e.ocr_char_count) &&
              take(r.required_u64("estimated_tokens"), e.estimated_tokens) &&
              take(number("estimated_cost_usd"), e.estimated_cost_usd) &&
              take(r.u64_or("estimated_prompt_tokens", 0), e.estimated_prompt_tokens) &&
              take(r.u64_or("estimated_completion_tokens", 0), e.estimated_completion_tokens) &&
              take(r.required_string("provider"), e.provider) && take(r.required_string("model"), e.model) &&
              take(r.required_string("error"), e.error) &&
              take(r.string_or("llm_input_prompt", ""), e.llm_input_prompt) &&
              take(r.string_or("llm_output_raw", ""), e.llm_output_raw);
    if (!ok) return util::Error{err};
    return e;
}

std::optional<std::filesystem::path> capture_log_path() {
    auto home = platform::home_dir();
    if (!home) return std::nullopt;
    return *home / ".tarnwick" / "capture_logs.jsonl";
}

void append_capture_log(const CaptureLogEntry& entry) {
    if (auto file = capture_log_path()) append_capture_log(*file, entry);
}

void append_capture_log(const std::filesystem::path& file, const CaptureLogEntry& entry) {
    (void)util::fs::create_dirs(file.parent_path());
    std::string line = to_line(entry);
    line += '\n';
    // Not blocking: a FIFO in the file's place must not hold the capture
    // thread, neither at the open nor once its buffer is full.
    int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return;
    }
    // A crash in the middle of an append leaves a last line without its
    // line feed; that line is lost, the new one must not be glued to it.
    if (st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
    }
    if (write_all(fd, line)) note_own_append(file, stamp_of(st), line.size(), fd);
    ::close(fd);
}

std::vector<CaptureLogEntry> read_capture_logs(std::uint64_t limit) {
    auto file = capture_log_path();
    if (!file) return {};
    return read_capture_logs(*file, limit);
}

std::vector<CaptureLogEntry> read_capture_logs(const std::filesystem::path& file, std::uint64_t limit) {
    return read_newest(file, limit);
}

std::uint64_t effective_limit(std::optional<std::uint64_t> limit) {
    return std::clamp<std::uint64_t>(limit.value_or(300), 1, 1000);
}

CaptureLogsSummary summarize(const std::vector<CaptureLogEntry>& logs) {
    CaptureLogsSummary s;
    for (const auto& e : logs) {
        ++s.total;
        if (e.status == "success") {
            ++s.success;
        } else {
            ++s.error;
        }
        s.total_estimated_tokens = e.estimated_tokens > std::numeric_limits<std::uint64_t>::max() - s.total_estimated_tokens
                                       ? std::numeric_limits<std::uint64_t>::max()
                                       : s.total_estimated_tokens + e.estimated_tokens;
        s.total_estimated_cost_usd += e.estimated_cost_usd;
    }
    return s;
}

CaptureLogsResponse get_capture_logs(std::optional<std::uint64_t> limit) {
    auto file = capture_log_path();
    if (!file) return {};
    return get_capture_logs(*file, limit);
}

CaptureLogsResponse get_capture_logs(const std::filesystem::path& file, std::optional<std::uint64_t> limit) {
    CaptureLogsResponse r;
    r.logs = read_capture_logs(file, effective_limit(limit));
    r.summary = summarize(r.logs);
    return r;
}

util::json::Ordered to_json(const CaptureLogsSummary& s) {
    util::json::Ordered out = util::json::Ordered::object();
    out["total"] = s.total;
    out["success"] = s.success;
    out["error"] = s.error;
    out["total_estimated_tokens"] = s.total_estimated_tokens;
    out["total_estimated_cost_usd"] = s.total_estimated_cost_usd;
    return out;
}

util::json::Ordered to_json(const CaptureLogsResponse& response) {
    util::json::Ordered logs = util::json::Ordered::array();
    for (const auto& e : response.logs) logs.push_back(to_json(e));
    util::json::Ordered out = util::json::Ordered::object();
    out["logs"] = std::move(logs);
    out["summary"] = to_json(response.summary);
    return out;
}

}  // namespace storage::capture_log
