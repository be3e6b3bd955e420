#include "storage/capture_log.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <sys/stat.h>
#include <system_error>
#include <thread>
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

BeforeRead g_before_read;
// Reads of log files made so far; a read's threads make them while it holds
// g_index_mutex.
std::atomic<std::uint64_t> g_reads{0};

// Reads up to `length` bytes at `offset`; fewer only at the end of the file
// or on an error. Gives how many were read.
std::size_t pread_upto(int fd, char* out, std::size_t length, std::uint64_t offset) {
    if (g_before_read) g_before_read(offset, length);
    g_reads.fetch_add(1, std::memory_order_relaxed);
    std::size_t done = 0;
    while (done < length) {
        ssize_t n = ::pread(fd, out + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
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
// ordered by timestamp text (descending; equal texts in file order). Any line
// of the file may rank first (clocks are set back, offsets change), so every
// line's timestamp has to be looked at once; but reading and parsing the
// whole file for every call costs a full pass over a log that grows by every
// capture. Instead the reader keeps, per file, an index: the position and
// timestamp of the best-ranked lines (a little more than the most any
// caller asks for, up to about two thousand), the rank below which lines
// were dropped from it, and the entries of those lines once parsed. It is
// built by one pass that reads only each line's timestamp, backwards from
// the end in large blocks and split among a few threads for a large file;
// then it is extended with what this program appended since. A call parses
// only the lines it returns that no earlier call returned. When lines that
// looked like entries turn out not to be and leave the index short, it is
// built again taking only lines that parse. Only when the index cannot tell
// (a limit beyond what it holds) does a call read and parse the whole file.
//
// The index is kept only while the file is known to hold what it described:
// either the file is exactly as the index saw it, or every change since was
// one of this program's own appends (see AppendRun). Any other change (an
// append, truncation, rewrite or replacement by anything else) makes the next
// call index the file afresh, so that every answer is that of a full read of
// the file as it is at the call. A change while a call reads is seen by a
// read that comes back short or by the file's stamp, looked at before the
// first read and after the last: that read and the index it built are thrown
// away and the read is made again (see `read_newest`).

// Where a line stands in the answer: by timestamp text, then file order.
struct Rank {
    std::string ts;
    std::uint64_t offset = 0;
};

bool ranks_above(std::string_view ts_a, std::uint64_t off_a, std::string_view ts_b, std::uint64_t off_b) {
    if (ts_a != ts_b) return ts_a > ts_b;
    return off_a < off_b;
}

// An entry as read from the file, with its JSON text for the command's
// answer, made on first use.
struct Parsed {
    CaptureLogEntry entry;
    std::string json;
};
using ParsedPtr = std::shared_ptr<Parsed>;

// The entry a line holds; null when it holds none.
ParsedPtr parse_entry(std::string_view line) {
    auto entry = parse_line(line);
    return entry ? std::make_shared<Parsed>(Parsed{std::move(entry).value(), {}}) : nullptr;
}

// One line of the file that may be an entry.
struct Line {
    std::string ts;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
    ParsedPtr parsed;  // once read
};

bool line_ranks_above(const Line& a, const Line& b) { return ranks_above(a.ts, a.offset, b.ts, b.offset); }

constexpr std::size_t kIndexKeep = 1200;
constexpr std::size_t kIndexSlack = 1000;
constexpr std::size_t kScanBlock = 1 << 20;
constexpr std::size_t kSeekBlock = 1 << 16;
constexpr std::uint64_t kBytesPerThread = 16u << 20;
constexpr unsigned kMaxThreads = 4;
// Enough of a line's start to hold its timestamp as this program writes it.
constexpr std::size_t kHeadBytes = 4096;

// The best-ranked lines of a stretch of the file.
struct Ranking {
    // Every possible entry of the stretch that ranks above `floor` (all of
    // them while `complete`); in rank order while `sorted`.
    std::vector<Line> top;
    bool sorted = true;
    bool complete = true;
    Rank floor;  // the best-ranked line ever dropped from `top`
    // Whether lines are parsed before they are taken, so that every line in
    // `top` is an entry.
    bool strict = false;

    bool admits(std::string_view ts, std::uint64_t offset) const {
        return complete || ranks_above(ts, offset, floor.ts, floor.offset);
    }

    void sort() {
        if (sorted) return;
        std::sort(top.begin(), top.end(), line_ranks_above);
        sorted = true;
    }

    // Takes an admitted line.
    void add(Line line) {
        top.push_back(std::move(line));
        sorted = false;
        if (top.size() <= kIndexKeep + kIndexSlack) return;
        sort();
        floor = Rank{top[kIndexKeep].ts, top[kIndexKeep].offset};
        top.resize(kIndexKeep);
        complete = false;
    }

    // Drops every line that does not rank above `rank`.
    void raise_floor(const Rank& rank) {
        if (!complete && !ranks_above(rank.ts, rank.offset, floor.ts, floor.offset)) return;
        floor = rank;
        complete = false;
        std::erase_if(top, [this](const Line& l) { return !ranks_above(l.ts, l.offset, floor.ts, floor.offset); });
    }

    // Takes in the ranking of another stretch.
    void merge(Ranking&& other) {
        if (!other.complete) raise_floor(other.floor);
        for (auto& line : other.top) {
            if (admits(line.ts, line.offset)) add(std::move(line));
        }
    }
};

// The timestamp of a line as this program writes it (the timestamp key
// first, no escapes in its text), without parsing the line; nothing for any
// other line. A line that only looks valid is weeded out when it is read.
std::optional<std::string_view> quick_timestamp(std::string_view line) {
    constexpr std::string_view kPrefix = "{\"timestamp\":\"";
    if (line.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
    auto rest = line.substr(kPrefix.size());
    auto close = rest.find('"');
    if (close == std::string_view::npos) return std::nullopt;
    auto ts = rest.substr(0, close);
    if (ts.find('\\') != std::string_view::npos) return std::nullopt;
    return ts;
}

// Considers one line (without its line feed) that starts at `offset`. Most
// lines are turned away by one comparison of their timestamp.
void take(Ranking& r, std::string_view line, std::uint64_t offset) {
    auto quick = quick_timestamp(line);
    if (quick && !r.admits(*quick, offset)) return;
    ParsedPtr parsed;
    if (!quick || r.strict) {
        parsed = parse_entry(line);
        if (!parsed) return;
        if (!quick && !r.admits(parsed->entry.timestamp, offset)) return;
    }
    std::string ts = quick ? std::string(*quick) : parsed->entry.timestamp;
    r.add(Line{std::move(ts), offset, line.size(), std::move(parsed)});
}

bool pread_exact(int fd, char* out, std::size_t length, std::uint64_t offset) {
    return pread_upto(fd, out, length, offset) == length;
}

// Considers the line [start, end) of the file (without its line feed) that
// does not lie in one block: its timestamp is read from its first bytes, and
// the whole line only when it has to be parsed, so a long line costs one read
// of its length at most. False when the file no longer holds the bytes.
bool take_long(int fd, Ranking& r, std::uint64_t start, std::uint64_t end) {
    const std::uint64_t length = end - start;
    std::string line(static_cast<std::size_t>(std::min<std::uint64_t>(length, kHeadBytes)), '\0');
    if (!pread_exact(fd, line.data(), line.size(), start)) return false;
    if (line.size() < length) {
        // The first quote after the key closes the timestamp in the head as
        // in the whole line; without it the whole line decides.
        if (auto quick = quick_timestamp(line); quick && (!r.strict || !r.admits(*quick, start))) {
            if (r.admits(*quick, start)) r.add(Line{std::string(*quick), start, length, nullptr});
            return true;
        }
        line.resize(static_cast<std::size_t>(length));
        if (!pread_exact(fd, line.data(), line.size(), start)) return false;
    }
    take(r, line, start);
    return true;
}

// Ranks the lines of [from, to): `from` starts a line and `to` follows a line
// feed. Reads backwards, so that the newest lines, usually the best-ranked,
// come first and set the floor; every byte is looked at once, however long
// its line. False when the file no longer holds the bytes.
bool rank_lines(int fd, std::uint64_t from, std::uint64_t to, Ranking& r) {
    std::vector<char> buf;
    std::uint64_t pos = to;      // [pos, to) has been read
    std::uint64_t end = to - 1;  // the line feed that ends the line at hand
    while (pos > from) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kScanBlock, pos - from));
        pos -= n;
        buf.resize(n);
        if (!pread_exact(fd, buf.data(), n, pos)) return false;
        const bool ends_here = end < pos + n;  // the line at hand ends in this block
        auto before = static_cast<std::size_t>(ends_here ? end - pos : n);
        for (bool whole = ends_here;; whole = true) {
            const void* hit = ::memrchr(buf.data(), '\n', before);
            if (!hit && pos > from) break;  // the line starts in an earlier block
            const std::size_t at = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - buf.data()) + 1 : 0;
            if (whole) {
                take(r, std::string_view(buf.data() + at, static_cast<std::size_t>(end - pos) - at), pos + at);
            } else if (!take_long(fd, r, pos + at, end)) {
                return false;
            }
            if (!hit) break;
            end = pos + at - 1;
            before = at - 1;
        }
    }
    return true;
}

// Just after the last line feed in [from, size); `from` when there is none.
// Nothing when the file no longer holds the bytes.
std::optional<std::uint64_t> end_of_lines(int fd, std::uint64_t from, std::uint64_t size) {
    std::vector<char> buf;
    std::uint64_t pos = size;
    while (pos > from) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kSeekBlock, pos - from));
        pos -= n;
        buf.resize(n);
        if (!pread_exact(fd, buf.data(), n, pos)) return std::nullopt;
        if (const void* hit = ::memrchr(buf.data(), '\n', n)) {
            return pos + static_cast<std::uint64_t>(static_cast<const char*>(hit) - buf.data()) + 1;
        }
    }
    return from;
}

// The first line start at or after `at`, for `at` in (0, to] where `to`
// follows a line feed. Nothing when the file no longer holds the bytes.
std::optional<std::uint64_t> line_start_from(int fd, std::uint64_t at, std::uint64_t to) {
    std::vector<char> buf;
    std::uint64_t pos = at - 1;  // a line starts after each line feed
    while (pos < to) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(kSeekBlock, to - pos));
        buf.resize(n);
        if (!pread_exact(fd, buf.data(), n, pos)) return std::nullopt;
        if (const void* hit = std::memchr(buf.data(), '\n', n)) {
            return pos + static_cast<std::uint64_t>(static_cast<const char*>(hit) - buf.data()) + 1;
        }
        pos += n;
    }
    return to;
}

// `rank_lines` for a stretch of any size: a large one is cut at line starts
// into parts that threads rank side by side. False when the file no longer
// holds the bytes.
bool rank_region(int fd, std::uint64_t from, std::uint64_t to, Ranking& r) {
    const unsigned threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxThreads);
    const auto parts = static_cast<unsigned>(std::clamp<std::uint64_t>((to - from) / kBytesPerThread, 1, threads));
    if (parts == 1) return rank_lines(fd, from, to, r);

    std::vector<std::uint64_t> bounds{from};
    for (unsigned i = 1; i < parts; ++i) {
        const auto start = line_start_from(fd, from + (to - from) / parts * i, to);
        if (!start) return false;
        bounds.push_back(std::max(bounds.back(), *start));
    }
    bounds.push_back(to);
    std::vector<Ranking> ranked(parts);
    std::vector<char> ok(parts, 0);
    auto work = [&](unsigned i) {
        ranked[i].strict = r.strict;
        ok[i] = rank_lines(fd, bounds[i], bounds[i + 1], ranked[i]);
    };
    std::vector<std::thread> workers;
    unsigned started = 1;  // part 0 is ranked on this thread
    try {
        for (; started < parts; ++started) workers.emplace_back(work, started);
    } catch (const std::system_error&) {
        // No more threads: this thread ranks what is left.
    }
    work(0);
    for (unsigned i = started; i < parts; ++i) work(i);
    for (auto& w : workers) w.join();
    bool all_ok = true;
    for (unsigned i = 0; i < parts; ++i) {
        all_ok = all_ok && ok[i];
        r.merge(std::move(ranked[i]));
    }
    return all_ok;
}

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

// This program's own appends to one file while nothing else writes to it:
// the file as it was just before the first of them and just after the last.
// An append that follows another from where it left the file extends the
// run; one that finds the file otherwise starts a new run, and one that finds
// the file changed by something else while it wrote ends it.
struct AppendRun {
    std::uint64_t id = 0;
    Stamp start, end;
};

// Held by each append from its first look at the file to its last, and by a
// read while it looks at the file: a read sees the file either before an
// append or after it with the run updated, never in between.
std::mutex g_append_mutex;
std::map<std::string, AppendRun> g_runs;
std::uint64_t g_last_run_id = 0;

// The file as a read looks at it, and the run of appends it may belong to.
struct Sight {
    Stamp stamp;
    std::optional<AppendRun> run;
    std::int64_t seen_at = 0;  // wall clock just before the stamp was taken
};

std::optional<Sight> look_at(const std::filesystem::path& file, int fd) {
    Sight sight;
    std::lock_guard lock(g_append_mutex);
    sight.seen_at = wall_nanos();
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    sight.stamp = stamp_of(st);
    if (auto it = g_runs.find(file.native()); it != g_runs.end()) sight.run = it->second;
    return sight;
}

// Records an append of `appended` bytes to the file whose stamp was `before`
// (under g_append_mutex).
void note_own_append(const std::filesystem::path& file, const Stamp& before, std::uint64_t appended, int fd) {
    struct stat st {};
    const bool seen = ::fstat(fd, &st) == 0;
    const Stamp after = seen ? stamp_of(st) : Stamp{};
    if (!seen || after.dev != before.dev || after.ino != before.ino || after.size != before.size + appended) {
        g_runs.erase(file.native());  // something else wrote too
        return;
    }
    auto [it, fresh] = g_runs.try_emplace(file.native());
    AppendRun& run = it->second;
    if (!fresh && run.end == before) {
        run.end = after;
    } else {
        run = AppendRun{++g_last_run_id, before, after};
    }
}

struct FileIndex {
    bool valid = false;
    // The file as the index describes it, and whether that sight can be
    // trusted to notice any later write (see `stamp_settled`).
    Stamp stamp;
    bool trusted = false;
    // The run of this program's appends whose end `stamp` was when the index
    // saw it (0: none); a later end of the same run means only appends of
    // this program came since.
    std::uint64_t run = 0;
    std::uint64_t scanned = 0;  // lines in [0, scanned) are indexed; 0 or just after a line feed
    Ranking lines;              // of [0, scanned)
};

using Entries = std::shared_ptr<const std::vector<ParsedPtr>>;

// What a read answers: the first `count` of `entries`, in rank order.
struct Newest {
    Entries entries;
    std::size_t count = 0;

    explicit Newest(Entries all, std::uint64_t limit = std::numeric_limits<std::uint64_t>::max())
        : entries(std::move(all)), count(static_cast<std::size_t>(std::min<std::uint64_t>(limit, entries->size()))) {}

    std::size_t size() const { return count; }
    const ParsedPtr& operator[](std::size_t i) const { return (*entries)[i]; }
    auto begin() const { return entries->begin(); }
    auto end() const { return entries->begin() + static_cast<std::ptrdiff_t>(count); }
};

// The last answer a read gave for a file and the limit it was asked for;
// what a call answers when the file never holds still for a whole read.
struct LastAnswer {
    Entries entries;
    std::uint64_t limit = 0;

    // Whether its first `n` entries are all that a read with limit `n` gives.
    bool covers(std::uint64_t n) const { return n <= limit || entries->size() < limit; }
};

std::mutex g_index_mutex;
std::map<std::string, FileIndex> g_indexes;
std::map<std::string, LastAnswer> g_last_answers;

// How long one call keeps reading a file that changes under it before it
// falls back on the last answer, and how long the file must hold still
// before it is read again once another program was seen saving it (see
// `read_newest`).
ReadPacing g_pacing;
constexpr std::chrono::milliseconds kStillPoll{5};

std::optional<std::string> pread_string(int fd, std::uint64_t offset, std::size_t length) {
    std::string out(length, '\0');
    if (!pread_exact(fd, out.data(), length, offset)) return std::nullopt;
    return out;
}

// Takes in the lines of [ix.scanned, size); the index is left not valid when
// the file no longer holds them.
void extend_index(FileIndex& ix, int fd, std::uint64_t size) {
    const auto end = end_of_lines(fd, ix.scanned, size);
    if (!end) {
        ix.valid = false;
        return;
    }
    if (*end <= ix.scanned) return;
    if (!rank_region(fd, ix.scanned, *end, ix.lines)) ix.valid = false;
    ix.scanned = *end;
}

// The run of appends whose end the sight found the file at (0: none).
std::uint64_t run_at(const Sight& sight) { return sight.run && sight.stamp == sight.run->end ? sight.run->id : 0; }

// Whether the file is as it was when it had the stamp `seen` (at the end of
// the run `seen_run`, or of none), or changed since only by this program's
// appends: `seen` was a point of the run that has left the file as `now`
// finds it.
bool only_own_appends_since(const Stamp& seen, std::uint64_t seen_run, const Sight& now) {
    if (now.stamp == seen) return true;
    const auto& run = now.run;
    return run && now.stamp == run->end && ((seen_run != 0 && seen_run == run->id) || seen == run->start);
}

// Whether the index still describes the file as the sight finds it: exactly
// as the index saw it, or changed since only by this program's appends. Any
// other change starts over.
bool index_holds(const FileIndex& ix, const Sight& sight) {
    return ix.valid && ix.trusted && only_own_appends_since(ix.stamp, ix.run, sight);
}

// Brings the file's index up to date. Every call that finds the file
// changed in any other way than by this program's appends, and every call
// until a stamp has been seen late enough to be trusted, indexes the file
// afresh. A stamp that this program's own append left is trusted at once:
// only a write by another program within the same clock tick as that append
// could go unnoticed. The index is left not valid when the file changed
// while it was read.
FileIndex& current_index(const std::filesystem::path& file, int fd, const Sight& sight, bool strict = false) {
    FileIndex& ix = g_indexes[file.native()];
    // The file as this program's last append left it.
    const std::uint64_t run = run_at(sight);
    if (strict || !index_holds(ix, sight)) {
        ix = FileIndex{};
        ix.valid = true;
        ix.trusted = run != 0 || stamp_settled(sight.stamp, sight.seen_at);
        ix.lines.strict = strict;
    }
    ix.stamp = sight.stamp;
    ix.run = run;
    extend_index(ix, fd, sight.stamp.size);
    return ix;
}

struct Candidate {
    ParsedPtr parsed;
    std::uint64_t offset;
};

// Every piece of the file between line feeds, parsed; nothing when the file
// no longer holds `size` bytes.
std::optional<std::vector<ParsedPtr>> read_all(int fd, std::uint64_t size, std::uint64_t limit) {
    auto text = pread_string(fd, 0, static_cast<std::size_t>(size));
    if (!text) return std::nullopt;
    std::vector<Candidate> found;
    std::size_t start = 0;
    while (true) {
        std::size_t nl = text->find('\n', start);
        std::size_t end = nl == std::string::npos ? text->size() : nl;
        if (auto parsed = parse_entry(std::string_view(*text).substr(start, end - start))) {
            found.push_back({std::move(parsed), start});
        }
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    std::stable_sort(found.begin(), found.end(), [](const Candidate& a, const Candidate& b) {
        return ranks_above(a.parsed->entry.timestamp, a.offset, b.parsed->entry.timestamp, b.offset);
    });
    if (found.size() > limit) found.resize(static_cast<std::size_t>(limit));
    std::vector<ParsedPtr> out;
    for (auto& c : found) out.push_back(std::move(c.parsed));
    return out;
}

// The best `limit` entries of the index in rank order, parsing the lines
// not read before; lines that turn out not to be entries leave the index.
// Nothing when the file no longer holds a line.
std::optional<std::vector<Candidate>> pick(FileIndex& ix, int fd, std::uint64_t limit) {
    ix.lines.sort();
    auto& top = ix.lines.top;
    std::vector<Candidate> found;
    for (std::size_t i = 0; i < top.size() && found.size() < limit;) {
        Line& line = top[i];
        if (!line.parsed) {
            auto text = pread_string(fd, line.offset, static_cast<std::size_t>(line.length));
            if (!text) return std::nullopt;
            line.parsed = parse_entry(*text);
            if (!line.parsed) {
                top.erase(top.begin() + static_cast<std::ptrdiff_t>(i));  // not an entry after all
                continue;
            }
        }
        found.push_back({line.parsed, line.offset});
        ++i;
    }
    return found;
}

// The answer for the file as `sight` found it; nothing when a read came back
// short, that is when the file changed under the read.
std::optional<std::vector<ParsedPtr>> read_as_seen(int fd, const std::filesystem::path& file, const Sight& sight,
                                                   std::uint64_t limit) {
    const std::uint64_t size = sight.stamp.size;
    FileIndex* ix = &current_index(file, fd, sight);
    if (!ix->valid) return std::nullopt;
    auto found = pick(*ix, fd, limit);
    if (!found) return std::nullopt;
    if (found->size() < limit && !ix->lines.complete && limit <= kIndexKeep && !ix->lines.strict) {
        // Lines that looked like entries and were not left too few: index
        // again, this time taking only lines that read as entries.
        ix = &current_index(file, fd, sight, /*strict=*/true);
        if (!ix->valid) return std::nullopt;
        found = pick(*ix, fd, limit);
        if (!found) return std::nullopt;
    }
    if (found->size() < limit && !ix->lines.complete) return read_all(fd, size, limit);
    // The unfinished piece after the last line feed counts too; it stands
    // after every indexed line.
    if (size > ix->scanned) {
        auto text = pread_string(fd, ix->scanned, static_cast<std::size_t>(size - ix->scanned));
        if (!text) return std::nullopt;
        if (auto tail = parse_entry(*text)) {
            auto at = std::find_if(found->begin(), found->end(), [&](const Candidate& c) {
                return tail->entry.timestamp > c.parsed->entry.timestamp;
            });
            found->insert(at, Candidate{std::move(tail), size});
            if (found->size() > limit) found->pop_back();
        }
    }
    std::vector<ParsedPtr> out;
    for (auto& c : *found) out.push_back(std::move(c.parsed));
    return out;
}

// One whole read of the open file: its answer when the file held still from
// the first look at it to the last read (this program's appends aside, which
// leave every byte read in its place), nothing otherwise. `seen` gets the
// file as the first look found it.
std::optional<std::vector<ParsedPtr>> read_still(int fd, const std::filesystem::path& file, std::uint64_t limit,
                                                 std::optional<Stamp>& seen) {
    const auto before = look_at(file, fd);
    if (!before) return std::nullopt;
    seen = before->stamp;
    const std::uint64_t reads = g_reads.load(std::memory_order_relaxed);
    auto out = read_as_seen(fd, file, *before, limit);
    if (!out) return std::nullopt;
    // An answer made from what the index held, without reading the file,
    // is that of the file as the first look found it.
    if (g_reads.load(std::memory_order_relaxed) == reads) return out;
    const auto after = look_at(file, fd);
    if (!after || !only_own_appends_since(before->stamp, run_at(*before), *after)) return std::nullopt;
    return out;
}

// The file at `file` as the file system names it now (nothing when it
// cannot be looked at).
std::optional<Stamp> stamp_at(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return std::nullopt;
    return stamp_of(st);
}

// Whether the file at the name went from `before` to `now` the way lines
// appended at its end take it: the same file, grown (or gone, or as it was,
// which the next read sees at once). Anything else (a file rewritten in
// place, emptied or cut, or another file put in its place) may be another
// program's save in pieces.
bool grew_or_went(const std::optional<Stamp>& before, const std::optional<Stamp>& now) {
    if (!before || !now || *now == *before) return true;
    return now->dev == before->dev && now->ino == before->ino && now->size > before->size;
}

// Waits until the file at `file`, as `seen` found it just now, has held
// still for `still_for`; false when `deadline` comes first.
bool wait_until_still(const std::filesystem::path& file, std::optional<Stamp> seen, std::chrono::milliseconds still_for,
                      std::chrono::steady_clock::time_point deadline) {
    auto since = std::chrono::steady_clock::now();
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now - since >= still_for) return true;
        if (now >= deadline) return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kStillPoll, deadline - now));
        auto stamp = stamp_at(file);
        if (stamp != seen) {
            seen = stamp;
            since = std::chrono::steady_clock::now();
        }
    }
}

// The answer for the file as it stood at some moment of the call. A read
// that finds the file changed under it (a read comes back short, or the
// file's stamp moved) is thrown away with the index it built and made
// again, for as long as the call's time budget lasts:
// - after lines were appended at the end, at once, and after a second such
//   change once the file has held still for a poll: every byte read stays
//   in place, and a read between two lines answers the file as it stood
//   then (lines written at any ordinary pace leave such moments);
// - once the file was rewritten in place, emptied, cut or replaced, only
//   after it has held still for a while: another program's save in pieces
//   is over once its pieces stop coming, and a read between two pieces
//   would answer a mix of the old text and the new.
// When the file never holds still for a whole read within the budget, the
// last answer stands in if it holds as many entries as asked for;
// otherwise the call fails.
util::Result<Newest> read_newest(const std::filesystem::path& file, std::uint64_t limit, bool with_json) {
    if (limit == 0) return Newest(std::make_shared<const std::vector<ParsedPtr>>());
    const auto deadline = std::chrono::steady_clock::now() + g_pacing.budget;
    std::unique_lock lock(g_index_mutex);
    std::optional<Newest> out;
    bool saving = false;
    for (int appends = 0;;) {
        auto opened = util::fs::open_regular_file(file);
        if (!opened) {
            g_last_answers.erase(file.native());
            return Newest(std::make_shared<const std::vector<ParsedPtr>>());
        }
        std::optional<Stamp> seen;
        auto read = read_still(*opened, file, limit, seen);
        ::close(*opened);
        if (read) {
            out.emplace(std::make_shared<const std::vector<ParsedPtr>>(std::move(*read)));
            g_last_answers[file.native()] = LastAnswer{out->entries, limit};
            break;
        }
        g_indexes.erase(file.native());  // the next read indexes the file afresh
        auto now = stamp_at(file);
        saving = saving || !grew_or_went(seen, now);
        const auto still_for = saving ? g_pacing.still_for : appends++ == 0 ? std::chrono::milliseconds(0) : kStillPoll;
        if (std::chrono::steady_clock::now() >= deadline) break;
        // Other calls go on meanwhile; each read starts from the file anew.
        lock.unlock();
        const bool still = wait_until_still(file, std::move(now), still_for, deadline);
        lock.lock();
        if (!still) break;
    }
    if (!out) {
        auto last = g_last_answers.find(file.native());
        if (last == g_last_answers.end() || !last->second.covers(limit)) {
            return util::Error{"The capture log kept changing while it was read"};
        }
        out.emplace(last->second.entries, limit);
    }
    if (with_json) {
        for (const auto& p : *out) {
            if (p->json.empty()) p->json = to_line(p->entry);
        }
    }
    return std::move(*out);
}

util::Result<std::vector<CaptureLogEntry>> read_entries(const std::filesystem::path& file, std::uint64_t limit) {
    auto found = read_newest(file, limit, /*with_json=*/false);
    if (!found) return util::Error{found.error()};
    std::vector<CaptureLogEntry> out;
    for (const auto& p : found.value()) out.push_back(p->entry);
    return out;
}

void count(CaptureLogsSummary& s, const CaptureLogEntry& e) {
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
    {
        std::lock_guard lock(g_append_mutex);
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            // A crash in the middle of an append leaves a last line without
            // its line feed; that line is lost, the new one must not be glued
            // to it.
            if (st.st_size > 0) {
                char last = '\n';
                if (::pread(fd, &last, 1, st.st_size - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
            }
            if (write_all(fd, line)) {
                note_own_append(file, stamp_of(st), line.size(), fd);
            } else {
                g_runs.erase(file.native());  // part of the line may stand in the file
            }
        }
    }
    ::close(fd);
}

std::vector<CaptureLogEntry> read_capture_logs(std::uint64_t limit) {
    auto file = capture_log_path();
    if (!file) return {};
    return read_capture_logs(*file, limit);
}

std::vector<CaptureLogEntry> read_capture_logs(const std::filesystem::path& file, std::uint64_t limit) {
    auto entries = read_entries(file, limit);
    if (!entries) return {};
    return std::move(entries).value();
}

std::uint64_t effective_limit(std::optional<std::uint64_t> limit) {
    return std::clamp<std::uint64_t>(limit.value_or(300), 1, 1000);
}

CaptureLogsSummary summarize(const std::vector<CaptureLogEntry>& logs) {
    CaptureLogsSummary s;
    for (const auto& e : logs) count(s, e);
    return s;
}

util::Result<CaptureLogsResponse> get_capture_logs(std::optional<std::uint64_t> limit) {
    auto file = capture_log_path();
    if (!file) return CaptureLogsResponse{};
    return get_capture_logs(*file, limit);
}

util::Result<CaptureLogsResponse> get_capture_logs(const std::filesystem::path& file,
                                                   std::optional<std::uint64_t> limit) {
    auto entries = read_entries(file, effective_limit(limit));
    if (!entries) return util::Error{entries.error()};
    CaptureLogsResponse r;
    r.logs = std::move(entries).value();
    r.summary = summarize(r.logs);
    return r;
}

util::Result<std::string> get_capture_logs_json(std::optional<std::uint64_t> limit) {
    auto file = capture_log_path();
    if (!file) return util::json::dump_compact(to_json(CaptureLogsResponse{}));
    return get_capture_logs_json(*file, limit);
}

util::Result<std::string> get_capture_logs_json(const std::filesystem::path& file,
                                                std::optional<std::uint64_t> limit) {
    const auto newest = read_newest(file, effective_limit(limit), /*with_json=*/true);
    if (!newest) return util::Error{newest.error()};
    const auto& found = *newest;
    CaptureLogsSummary summary;
    std::size_t bytes = 64;
    for (const auto& p : found) {
        count(summary, p->entry);
        bytes += p->json.size() + 1;
    }
    std::string out;
    out.reserve(bytes);
    out += "{\"logs\":[";
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (i > 0) out += ',';
        out += found[i]->json;
    }
    out += "],\"summary\":";
    out += util::json::dump_compact(to_json(summary));
    out += '}';
    return out;
}

void set_before_read_for_tests(BeforeRead hook) { g_before_read = std::move(hook); }

void set_read_pacing_for_tests(ReadPacing pacing) { g_pacing = pacing; }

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
