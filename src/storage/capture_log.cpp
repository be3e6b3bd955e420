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
// ordered by timestamp text (descending; equal texts in file order). Lines
// are mostly appended in time order, so those entries sit near the end of the
// file, but nothing guarantees it (clock changes, offsets that change with
// daylight saving). To stop reading early and still give exactly that answer,
// the reader keeps, per file, a light index: for marks spaced about 1 MiB
// apart, the greatest timestamp text of any line before the mark. It is built
// once by one scan that reads only each line's timestamp and is then extended
// with whatever was appended since. Reading goes backwards from the end and
// stops as soon as the `limit`-th best entry found so far is newer than
// anything the unread part of the file can hold.

struct Mark {
    std::uint64_t offset;                // just after a line feed
    std::optional<std::string> max_ts;   // over the lines before `offset`
};

struct FileIndex {
    bool valid = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::uint64_t scanned = 0;  // lines in [0, scanned) are indexed; 0 or just after a line feed
    std::optional<std::string> max_ts;  // over [0, scanned)
    std::vector<Mark> marks;
    std::string guard;  // the bytes just before `scanned`, to notice a rewritten file
};

constexpr std::size_t kScanChunk = 1 << 20;
constexpr std::uint64_t kMarkSpacing = 1 << 20;
constexpr std::size_t kReadChunk = 256 << 10;
constexpr std::size_t kGuardBytes = 64;

std::mutex g_index_mutex;
std::map<std::string, FileIndex> g_indexes;

// The timestamp a line would have if it is a valid entry; nothing when it
// cannot be one. Lines as this program writes them start with the timestamp
// key and are read without parsing; any other line is parsed in full. A line
// that only looks valid can make the bound looser, never wrong.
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

void raise_max(std::optional<std::string>& max, std::optional<std::string> ts) {
    if (ts && (!max || *ts > *max)) max = std::move(ts);
}

void extend_index(FileIndex& ix, int fd, std::uint64_t size) {
    std::string carry;
    std::uint64_t pos = ix.scanned;  // file offset of carry's first byte
    std::uint64_t last_mark = ix.marks.empty() ? 0 : ix.marks.back().offset;
    while (pos + carry.size() < size) {
        std::uint64_t from = pos + carry.size();
        std::string chunk = pread_some(fd, from, static_cast<std::size_t>(std::min<std::uint64_t>(kScanChunk, size - from)));
        if (chunk.empty()) break;
        std::string data = std::move(carry);
        data += chunk;
        std::size_t start = 0;
        while (const void* hit = std::memchr(data.data() + start, '\n', data.size() - start)) {
            std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) - data.data());
            raise_max(ix.max_ts, line_timestamp(std::string_view(data).substr(start, nl - start)));
            start = nl + 1;
            ix.scanned = pos + start;
            if (ix.scanned - last_mark >= kMarkSpacing) {
                ix.marks.push_back({ix.scanned, ix.max_ts});
                last_mark = ix.scanned;
            }
        }
        carry = data.substr(start);
        pos += start;
    }
    std::size_t guard = static_cast<std::size_t>(std::min<std::uint64_t>(kGuardBytes, ix.scanned));
    ix.guard = pread_some(fd, ix.scanned - guard, guard);
}

// Brings the file's index up to date; gives nothing when the index cannot
// bound the file (the reader then reads it all).
FileIndex* current_index(const std::filesystem::path& file, int fd, const struct stat& st) {
    FileIndex& ix = g_indexes[file.native()];
    const auto size = static_cast<std::uint64_t>(st.st_size);
    bool same = ix.valid && ix.dev == st.st_dev && ix.ino == st.st_ino && size >= ix.scanned &&
                pread_some(fd, ix.scanned - ix.guard.size(), ix.guard.size()) == ix.guard;
    if (!same) {
        ix = FileIndex{};
        ix.valid = true;
        ix.dev = st.st_dev;
        ix.ino = st.st_ino;
    }
    extend_index(ix, fd, size);
    return &ix;
}

// An upper bound of the timestamps of the lines before `offset` (a line
// start no later than `scanned`).
const std::optional<std::string>& bound_before(const FileIndex& ix, std::uint64_t offset) {
    auto it = std::lower_bound(ix.marks.begin(), ix.marks.end(), offset,
                               [](const Mark& m, std::uint64_t o) { return m.offset < o; });
    return it == ix.marks.end() ? ix.max_ts : it->max_ts;
}

struct Candidate {
    CaptureLogEntry entry;
    std::uint64_t offset;
};

bool ranks_before(const Candidate& a, const Candidate& b) {
    if (a.entry.timestamp != b.entry.timestamp) return a.entry.timestamp > b.entry.timestamp;
    return a.offset < b.offset;
}

std::vector<CaptureLogEntry> read_newest(const std::filesystem::path& file, std::uint64_t limit) {
    if (limit == 0) return {};
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return {};
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);

    std::lock_guard lock(g_index_mutex);
    const FileIndex* ix = current_index(file, fd, st);

    std::vector<Candidate> found;
    auto add = [&](std::string_view piece, std::uint64_t offset) {
        if (auto entry = parse_line(piece)) found.push_back({std::move(entry).value(), offset});
    };
    // Keeps the `limit` best; true when nothing before `offset` can rank among them.
    auto settled = [&](std::uint64_t offset) {
        if (found.size() < limit) return false;
        auto kth = found.begin() + static_cast<std::ptrdiff_t>(limit - 1);
        std::nth_element(found.begin(), kth, found.end(), ranks_before);
        found.resize(limit);
        if (offset > ix->scanned) return false;
        const auto& bound = bound_before(*ix, offset);
        return !bound || found[limit - 1].entry.timestamp > *bound;
    };

    // `pending` holds [end, E): the tail of a piece that starts before `end`.
    std::uint64_t end = size;
    std::string pending;
    while (true) {
        std::uint64_t lo = end - std::min<std::uint64_t>(kReadChunk, end);
        std::string buf = pread_some(fd, lo, static_cast<std::size_t>(end - lo));
        if (buf.size() != end - lo) break;  // the file shrank meanwhile
        buf += pending;
        std::size_t piece_end = buf.size();
        std::optional<std::size_t> first_nl;
        while (piece_end > 0) {
            const void* hit = ::memrchr(buf.data(), '\n', piece_end);
            if (!hit) break;
            std::size_t nl = static_cast<std::size_t>(static_cast<const char*>(hit) - buf.data());
            add(std::string_view(buf).substr(nl + 1, piece_end - nl - 1), lo + nl + 1);
            first_nl = nl;
            piece_end = nl;
        }
        if (lo == 0) {
            add(std::string_view(buf).substr(0, piece_end), 0);
            break;
        }
        pending = buf.substr(0, piece_end);
        end = lo;
        if (first_nl && settled(lo + *first_nl + 1)) break;
    }
    ::close(fd);

    std::stable_sort(found.begin(), found.end(), ranks_before);
    if (found.size() > limit) found.resize(static_cast<std::size_t>(limit));
    std::vector<CaptureLogEntry> out;
    out.reserve(found.size());
    for (auto& c : found) out.push_back(std::move(c.entry));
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
    int fd = ::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // A crash in the middle of an append leaves a last line without its
    // line feed; that line is lost, the new one must not be glued to it.
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        char last = '\n';
        if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
    }
    (void)write_all(fd, line);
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
    CaptureLogsResponse r;
    r.logs = read_capture_logs(effective_limit(limit));
    r.summary = summarize(r.logs);
    return r;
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
