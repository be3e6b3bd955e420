#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <future>
#include <mutex>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "data_home.hpp"
#include "storage/capture_log.hpp"
#include "support/test_support.hpp"
#include "util/json.hpp"

namespace {

using namespace storage::capture_log;
using storage_test::mode_of;

CaptureLogEntry entry(std::string timestamp, std::string status = "success") {
    CaptureLogEntry e;
    e.timestamp = std::move(timestamp);
    e.status = std::move(status);
    e.app = "Editor";
    e.ocr_char_count = 120;
    e.estimated_tokens = 900;
    e.estimated_cost_usd = 0.25;
    e.provider = "grok";
    e.model = "grok-3-mini";
    return e;
}

// The reading rules applied the plain way: every line parsed, stable sort by
// timestamp text (descending), cut to the limit.
std::vector<CaptureLogEntry> reference_read(const std::string& text, std::uint64_t limit) {
    std::vector<CaptureLogEntry> all;
    std::size_t pos = 0;
    while (true) {
        std::size_t nl = text.find('\n', pos);
        std::string_view piece = std::string_view(text).substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        if (auto e = parse_line(piece)) all.push_back(*e);
        if (nl == std::string::npos) break;
        pos = nl + 1;
    }
    std::stable_sort(all.begin(), all.end(),
                     [](const auto& a, const auto& b) { return a.timestamp > b.timestamp; });
    if (all.size() > limit) all.resize(limit);
    return all;
}

// The command's text, or its error marked as one.
std::string text_of(const util::Result<std::string>& answer) {
    return answer ? *answer : "failed: " + answer.error();
}

class CaptureLogTest : public ::testing::Test {
protected:
    std::filesystem::path log() const { return home_ / ".tarnwick" / "capture_logs.jsonl"; }
    test::TempHome home_;
};

TEST_F(CaptureLogTest, AppendWritesOneCompactLineWithFourteenKeysInOrder) {
    CaptureLogEntry e = entry("2024-05-06T14:03:09+02:00", "skipped_cache");
    e.app = "Café \"Notes\"";
    e.screenshot_path = "/home/u/.tarnwick/screenshots/shot-1.jpg";
    e.estimated_cost_usd = 0.00042;
    e.estimated_prompt_tokens = 800;
    e.estimated_completion_tokens = 100;
    e.error = "line1\nline2\t\\";
    e.llm_input_prompt = "prompt \x01";
    e.llm_output_raw = "{\"category\":\"relevant\"}";
    append_capture_log(e);

    EXPECT_EQ(test::read_text(log()),
              "{\"timestamp\":\"2024-05-06T14:03:09+02:00\",\"status\":\"skipped_cache\",\"app\":\"Café \\\"Notes\\\"\","
              "\"screenshot_path\":\"/home/u/.tarnwick/screenshots/shot-1.jpg\",\"ocr_char_count\":120,"
              "\"estimated_tokens\":900,\"estimated_cost_usd\":0.00042,\"estimated_prompt_tokens\":800,"
              "\"estimated_completion_tokens\":100,\"provider\":\"grok\",\"model\":\"grok-3-mini\","
              "\"error\":\"line1\\nline2\\t\\\\\",\"llm_input_prompt\":\"prompt \\u0001\","
              "\"llm_output_raw\":\"{\\\"category\\\":\\\"relevant\\\"}\"}\n");
    EXPECT_EQ(mode_of(log()), 0600u);
    EXPECT_EQ(mode_of(log().parent_path()), 0700u);
    EXPECT_EQ(read_capture_logs(10), std::vector<CaptureLogEntry>{e});
}

struct LineCase {
    const char* name;
    std::string line;
    bool valid;
};

const std::string kFull =
    R"("timestamp":"t","status":"success","app":"a","screenshot_path":"","ocr_char_count":1,"estimated_tokens":2,)"
    R"("estimated_cost_usd":0.5,"estimated_prompt_tokens":3,"estimated_completion_tokens":4,"provider":"p",)"
    R"("model":"m","error":"")";

TEST(CaptureLogLine, ReadingRules) {
    const std::vector<LineCase> cases = {
        {"full object", "{" + kFull + R"(,"llm_input_prompt":"i","llm_output_raw":"o"})", true},
        {"white space around", "  {" + kFull + "}\r", true},
        {"byte-order mark before", "\xEF\xBB\xBF{" + kFull + "}", false},
        {"optional keys missing", "{" + kFull + "}", true},
        {"extra key", "{" + kFull + R"(,"trigger":"interval"})", true},
        {"integer cost", R"({"timestamp":"t","status":"s","app":"a","screenshot_path":"","ocr_char_count":1,)"
                         R"("estimated_tokens":2,"estimated_cost_usd":3,"provider":"p","model":"m","error":""})",
         true},
        {"array form", R"(["t","success","a","",1,2,0.5,3,4,"p","m",""])", true},
        {"array form, all fourteen", R"(["t","success","a","",1,2,0.5,3,4,"p","m","","i","o"])", true},
        {"array too long", R"(["t","success","a","",1,2,0.5,3,4,"p","m","","i","o","x"])", false},
        {"array too short", R"(["t","success","a","",1,2,0.5,3,4,"p","m"])", false},
        {"missing error", R"({"timestamp":"t","status":"s","app":"a","screenshot_path":"","ocr_char_count":1,)"
                          R"("estimated_tokens":2,"estimated_cost_usd":3,"provider":"p","model":"m"})",
         false},
        {"duplicate key", "{" + kFull + R"(,"app":"b"})", false},
        {"negative count", "{" + std::string(kFull).replace(kFull.find("\"ocr_char_count\":1"), 18, "\"ocr_char_count\":-1") + "}", false},
        {"fractional tokens", "{" + std::string(kFull).replace(kFull.find("\"estimated_tokens\":2"), 20, "\"estimated_tokens\":1.5") + "}", false},
        {"null text", "{" + std::string(kFull).replace(kFull.find("\"app\":\"a\""), 9, "\"app\":null") + "}", false},
        {"null optional text", "{" + kFull + R"(,"llm_output_raw":null})", false},
        {"null optional count", "{" + kFull.substr(0, kFull.find(",\"estimated_prompt_tokens\"")) +
                                    R"(,"estimated_prompt_tokens":null,"provider":"p","model":"m","error":""})",
         false},
        {"blank", "", false},
        {"torn", "{" + kFull.substr(0, 40), false},
        {"two objects", "{" + kFull + "}{" + kFull + "}", false},
        {"invalid UTF-8", "{" + std::string(kFull).replace(kFull.find("\"app\":\"a\""), 9, "\"app\":\"\xc3\"") + "}", false},
        {"text after a NUL", "{" + kFull + "}" + std::string(1, '\0') + "{" + kFull + "}", false},
        {"unknown key with huge numbers", "{" + kFull + R"(,"zz":[1e400,-1e400,)" + std::string(400, '9') + "]}", true},
        {"huge count", "{" + std::string(kFull).replace(kFull.find("\"ocr_char_count\":1"), 18, "\"ocr_char_count\":1e400") + "}", false},
        {"huge cost", "{" + std::string(kFull).replace(kFull.find("\"estimated_cost_usd\":0.5"), 24, "\"estimated_cost_usd\":-1e400") + "}", false},
        {"unknown key nested to the limit", "{" + kFull + R"(,"x":)" + std::string(127, '[') + std::string(127, ']') + "}", true},
        {"unknown key nested past the limit", "{" + kFull + R"(,"x":)" + std::string(128, '[') + std::string(128, ']') + "}", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_line(c.line).ok(), c.valid) << c.name << ": " << c.line;
    }
    auto read = parse_line("{" + kFull + "}");
    ASSERT_TRUE(read.ok());
    EXPECT_EQ(read->estimated_prompt_tokens, 3u);
    EXPECT_EQ(read->llm_output_raw, "");
}

TEST_F(CaptureLogTest, NewestFirstWithEqualTimestampsInFileOrder) {
    append_capture_log(entry("2024-01-01T10:00:02+00:00", "a"));
    append_capture_log(entry("2024-01-01T10:00:01+00:00", "b"));
    append_capture_log(entry("2024-01-01T10:00:01+00:00", "c"));
    append_capture_log(entry("2024-01-01T10:00:03+00:00", "d"));
    std::vector<std::string> order;
    for (const auto& e : read_capture_logs(10)) order.push_back(e.status);
    EXPECT_EQ(order, (std::vector<std::string>{"d", "a", "b", "c"}));
    EXPECT_EQ(read_capture_logs(2).size(), 2u);
    EXPECT_TRUE(read_capture_logs(0).empty());
}

TEST_F(CaptureLogTest, CommandLimitsAndSummary) {
    for (int i = 0; i < 1100; ++i) {
        const char* status = i % 3 == 0 ? "success" : (i % 3 == 1 ? "skipped_cache" : "queued_offline");
        append_capture_log(entry(fmt::format("2024-01-01T10:{:02}:{:02}+00:00", i / 60, i % 60), status));
    }
    struct Limit {
        std::optional<std::uint64_t> given;
        std::size_t expected;
    };
    for (auto [given, expected] : {Limit{std::nullopt, 300}, Limit{0, 1}, Limit{5000, 1000}, Limit{7, 7}}) {
        EXPECT_EQ(get_capture_logs(given).value().logs.size(), expected);
    }
    auto three = get_capture_logs(3).value();
    EXPECT_EQ(util::json::dump_compact(to_json(three.summary)),
              R"({"total":3,"success":1,"error":2,"total_estimated_tokens":2700,"total_estimated_cost_usd":0.75})");
    EXPECT_EQ(three.logs.front().timestamp, "2024-01-01T10:18:19+00:00");
}

TEST_F(CaptureLogTest, NoFileAnswersEmpty) {
    EXPECT_EQ(util::json::dump_compact(to_json(get_capture_logs(std::nullopt).value())),
              R"({"logs":[],"summary":{"total":0,"success":0,"error":0,"total_estimated_tokens":0,"total_estimated_cost_usd":0.0}})");
}

TEST_F(CaptureLogTest, TornLastLineCostsOnlyThatLine) {
    append_capture_log(entry("2024-01-01T10:00:00+00:00", "first"));
    {
        std::string text = test::read_text(log());
        test::write_text(log(), text + to_line(entry("2024-01-01T10:00:01+00:00", "torn")).substr(0, 50));
    }
    append_capture_log(entry("2024-01-01T10:00:02+00:00", "after"));
    append_capture_log(entry("2024-01-01T10:00:03+00:00", "later"));

    std::vector<std::string> order;
    for (const auto& e : read_capture_logs(10)) order.push_back(e.status);
    EXPECT_EQ(order, (std::vector<std::string>{"later", "after", "first"}));
}

TEST_F(CaptureLogTest, InvalidUtf8LineCostsOnlyThatLine) {
    append_capture_log(entry("2024-01-01T10:00:00+00:00", "one"));
    std::string bad = to_line(entry("2024-01-01T10:00:01+00:00", "bad"));
    bad.replace(bad.find("Editor"), 6, "Edit\xff\xfe");
    test::write_text(log(), test::read_text(log()) + bad + "\n");
    append_capture_log(entry("2024-01-01T10:00:02+00:00", "two"));

    std::vector<std::string> order;
    for (const auto& e : read_capture_logs(10)) order.push_back(e.status);
    EXPECT_EQ(order, (std::vector<std::string>{"two", "one"}));
}

TEST_F(CaptureLogTest, DeepAndOddLinesCostOnlyThemselves) {
    append_capture_log(entry("2024-01-01T10:00:00+00:00", "one"));
    std::string deep = to_line(entry("2024-01-01T10:00:01+00:00", "deep"));
    deep.insert(deep.size() - 1, ",\"x\":" + std::string(200'000, '[') + std::string(200'000, ']'));
    std::string nul = to_line(entry("2024-01-01T10:00:02+00:00", "nul")) + '\0' + "garbage";
    std::string huge = to_line(entry("2024-01-01T10:00:03+00:00", "huge"));
    huge.insert(huge.size() - 1, ",\"zz\":1e400");
    test::write_text(log(), test::read_text(log()) + deep + "\n" + nul + "\n" + huge + "\n");
    append_capture_log(entry("2024-01-01T10:00:04+00:00", "two"));

    std::vector<std::string> order;
    for (const auto& e : read_capture_logs(10)) order.push_back(e.status);
    EXPECT_EQ(order, (std::vector<std::string>{"two", "huge", "one"}));
}

TEST_F(CaptureLogTest, AFifoInPlaceOfTheLogReadsAsNoFileAndTakesNoLine) {
    test::make_fifo(log());
    CaptureLogsResponse read;
    read.summary.total = 99;
    ASSERT_TRUE(test::finishes_beside_fifo(log(), [&] { read = get_capture_logs(std::nullopt).value(); }))
        << "reading the capture log waited on the FIFO";
    EXPECT_TRUE(read.logs.empty());
    EXPECT_EQ(read.summary.total, 0u);

    // Far more than a pipe holds: appending must neither wait for a reader
    // nor for room.
    ASSERT_TRUE(test::finishes_beside_fifo(log(), [&] {
        for (int i = 0; i < 2000; ++i) append_capture_log(entry("2024-01-01T10:00:00+00:00"));
    })) << "appending to the FIFO waited";
    EXPECT_TRUE(read_capture_logs(10).empty());
}

// Waits until the file's times lie far enough back that any later write is
// bound to change them, as for a log that has not been touched for a while.
void wait_until_settled(const std::filesystem::path& file) {
    for (int i = 0; i < 500; ++i) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        struct timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        auto nanos = [](const struct timespec& t) { return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; };
        if (nanos(now) - std::max(nanos(st.st_mtim), nanos(st.st_ctim)) > 300'000'000) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    FAIL() << "the file's times never settled";
}

// A line rewritten in place without changing the file's size (a restore, an
// editor, a sync tool), right after a read and some time after it: the next
// read answers the file as it now is.
TEST_F(CaptureLogTest, ASameSizeRewriteInPlaceIsSeenByTheNextRead) {
    // Timestamp and status of each entry, for short failure messages.
    auto brief = [](const std::vector<CaptureLogEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.timestamp + " " + e.status);
        return out;
    };
    std::filesystem::create_directories(log().parent_path());
    for (bool settled_first : {true, false}) {
        std::string text;
        for (int i = 0; i < 50; ++i) text += to_line(entry(fmt::format("2024-01-01T10:00:{:02}+00:00", i), "kept")) + "\n";
        test::write_text(log(), text);
        if (settled_first) wait_until_settled(log());
        ASSERT_EQ(brief(read_capture_logs(1000)), brief(reference_read(text, 1000)));

        // The first line gets another status and the newest timestamp, same length.
        const std::size_t at = text.find("\"kept\"");
        text.replace(at, 6, "\"gone\"");
        text.replace(text.find("10:00:00"), 8, "10:59:59");
        auto inode = [&] {
            struct stat st {};
            EXPECT_EQ(::stat(log().c_str(), &st), 0);
            return st.st_ino;
        };
        const auto before = inode();
        test::write_text(log(), text);  // truncates and rewrites the same file
        ASSERT_EQ(inode(), before);
        ASSERT_EQ(std::filesystem::file_size(log()), text.size());

        const auto read = read_capture_logs(1000);
        EXPECT_EQ(brief(read), brief(reference_read(text, 1000)))
            << (settled_first ? "after a settled read" : "right after a read");
        EXPECT_EQ(read, reference_read(text, 1000));
        ASSERT_FALSE(read.empty());
        EXPECT_EQ(read.front().status, "gone");
        EXPECT_EQ(brief(read_capture_logs(3)), brief(reference_read(text, 3)));
    }
}

// Large logs (several index marks) with timestamps mostly rising but jumping
// back, a few far ahead, duplicates, damaged lines and array lines: the
// reader that stops early must give exactly the answer of a full read, also
// after appends and after the file is rewritten in place.
TEST_F(CaptureLogTest, ReadingFromTheEndMatchesTheFullRead) {
    std::mt19937 rng(7);
    auto line_for = [&](int i) {
        int minute = i / 2;  // two captures a minute, so equal texts occur
        int roll = static_cast<int>(rng() % 100);
        if (roll < 3) minute -= static_cast<int>(rng() % 5000);  // clock set back
        if (roll == 3 && i % 7 == 0) minute += 100000;           // far ahead
        CaptureLogEntry e = entry(fmt::format("2024-{:02}-{:02}T{:02}:{:02}:00+0{}:00", 1 + minute / 40320 % 12,
                                              1 + minute / 1440 % 28, minute / 60 % 24, minute % 60, roll % 2),
                                  fmt::format("s{}", i));
        e.llm_input_prompt = std::string(300 + rng() % 500, 'p');
        std::string text = to_line(e);
        if (roll == 4) text = text.substr(0, text.size() / 2);  // a damaged line
        if (roll == 5) text = "[\"" + e.timestamp + "\",\"array\",\"a\",\"\",1,2,0.5,3,4,\"p\",\"m\",\"\"]";
        return text + "\n";
    };
    auto append_raw = [&](const std::string& bytes) {
        std::ofstream out(log(), std::ios::binary | std::ios::app);
        out << bytes;
    };
    std::string text;
    for (int i = 0; i < 5000; ++i) text += line_for(i);
    std::filesystem::create_directories(log().parent_path());
    test::write_text(log(), text);

    auto check = [&](const std::string& when) {
        const auto all = reference_read(text, UINT64_MAX);
        for (std::uint64_t limit : {1u, 2u, 17u, 300u, 1000u, 20000u}) {
            std::vector<CaptureLogEntry> expected(all.begin(), all.begin() + std::min<std::size_t>(limit, all.size()));
            EXPECT_EQ(read_capture_logs(limit), expected) << when << ", limit " << limit;
        }
    };
    check("first read");
    for (int i = 5000; i < 5400; ++i) {
        std::string line = line_for(i);
        text += line;
        append_raw(line);
        if (i == 5200) check("while appending");
    }
    std::string unfinished = line_for(5400).substr(0, 100);
    text += unfinished;
    append_raw(unfinished);
    check("after appends");

    std::string rewritten;
    for (int i = 0; i < 3000; ++i) rewritten += line_for(i + 20000);
    test::write_text(log(), rewritten);  // the same file, new content
    text = rewritten;
    check("after a rewrite");
}

// What "get_capture_logs" answers with `logs`.
std::string answer_of(std::vector<CaptureLogEntry> logs) {
    CaptureLogsResponse r;
    r.summary = summarize(logs);
    r.logs = std::move(logs);
    return util::json::dump_compact(to_json(r));
}

std::string reference_answer(const std::string& text, std::optional<std::uint64_t> limit) {
    return answer_of(reference_read(text, effective_limit(limit)));
}

// Every limit the program uses (the command's most and the capture
// details' 1000, the command's default, a single entry), as entries and as
// the command's text, against a full read of `text`.
void expect_as_full_read(const std::string& text, const std::string& when) {
    const auto all = reference_read(text, UINT64_MAX);
    for (std::uint64_t limit : {1000u, 300u, 1u}) {
        const std::vector<CaptureLogEntry> expected(all.begin(), all.begin() + std::min<std::size_t>(limit, all.size()));
        EXPECT_EQ(read_capture_logs(limit), expected) << when << ", limit " << limit;
        EXPECT_EQ(text_of(get_capture_logs_json(limit)), answer_of(expected)) << when << ", limit " << limit;
    }
}

TEST_F(CaptureLogTest, CommandTextIsTheAnswerAsJson) {
    EXPECT_EQ(text_of(get_capture_logs_json(std::nullopt)),
              util::json::dump_compact(to_json(get_capture_logs(std::nullopt).value())));
    std::vector<CaptureLogEntry> odd;
    for (int i = 0; i < 6; ++i) odd.push_back(entry(fmt::format("2024-01-01T10:00:0{}+00:00", i)));
    odd[0].app = "Café \"Notes\" \u2014 日本";
    odd[1].error = std::string("tab\tnl\ncr\rnul") + '\0' + "\x01\x1f\x7f\\";
    odd[2].estimated_cost_usd = 0.1 + 0.2;
    odd[3].estimated_cost_usd = 1e-7;
    odd[3].estimated_tokens = UINT64_MAX;
    odd[4].estimated_cost_usd = 3;
    odd[5].llm_output_raw = "{\"category\":\"relevant\"}";
    for (const auto& e : odd) append_capture_log(e);
    // Lines another writer may leave: the array form and an unknown key.
    std::string text = test::read_text(log());
    text += R"(["2024-01-01T09:00:00+00:00","array","a","",1,2,0.5,3,4,"p","m",""])" "\n";
    text += "{" + kFull + R"(,"trigger":"interval"})" "\n";
    test::write_text(log(), text);
    for (auto limit : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0}, std::optional<std::uint64_t>{3},
                       std::optional<std::uint64_t>{5000}}) {
        for (int call = 0; call < 2; ++call) {  // the second call answers from what the first one kept
            EXPECT_EQ(text_of(get_capture_logs_json(limit)),
                      util::json::dump_compact(to_json(get_capture_logs(limit).value())));
            EXPECT_EQ(text_of(get_capture_logs_json(limit)), reference_answer(text, limit));
        }
    }
}

// One change of the log between two reads: `text` is what a full read sees
// afterwards.
using Change = std::function<void(const std::filesystem::path& log, std::string& text)>;

struct ChangeCase {
    const char* name;
    bool unfinished_last_line;  // the log starts with a last line cut short
    std::vector<Change> changes;
};

void PrintTo(const ChangeCase& c, std::ostream* os) { *os << c.name; }

// Lines with timestamps mostly rising, some set back, some equal, some
// lines damaged after a valid start, some in the array form.
std::string log_lines(int first, int count, std::uint32_t seed, int minute_base = 0) {
    std::mt19937 rng(seed);
    std::string text;
    for (int i = first; i < first + count; ++i) {
        int minute = minute_base + i / 2;
        const int roll = static_cast<int>(rng() % 100);
        if (roll < 4) minute -= static_cast<int>(rng() % 3000);
        CaptureLogEntry e = entry(fmt::format("2024-03-{:02}T{:02}:{:02}:00+01:00", 1 + minute / 1440 % 28,
                                              minute / 60 % 24, minute % 60),
                                  fmt::format("s{}", i));
        e.llm_input_prompt = std::string(100 + rng() % 300, 'p');
        std::string line = to_line(e);
        if (roll == 5) line = line.substr(0, line.size() / 2);
        if (roll == 6) line = "[\"" + e.timestamp + "\",\"array\",\"a\",\"\",1,2,0.5,3,4,\"p\",\"m\",\"\"]";
        text += line + "\n";
    }
    return text;
}

void append_raw(const std::filesystem::path& log, std::string& text, const std::string& bytes) {
    std::ofstream(log, std::ios::binary | std::ios::app) << bytes;
    text += bytes;
}

// What `append_capture_log` adds to a log whose full text is `text`.
void append_own(const std::filesystem::path& log, std::string& text, const CaptureLogEntry& e) {
    append_capture_log(log, e);
    if (!text.empty() && text.back() != '\n') text += '\n';
    text += to_line(e) + "\n";
}

// Writes `text` as the log, then reads it as a full read does, also for more
// entries than the reader keeps, before and after one append of an entry of
// the time `appended_at`.
void write_and_read_as_full_read(const std::filesystem::path& log, std::string& text, const std::string& appended_at) {
    std::filesystem::create_directories(log.parent_path());
    test::write_text(log, text);
    expect_as_full_read(text, "first read");
    EXPECT_EQ(read_capture_logs(20000), reference_read(text, 20000));
    append_own(log, text, entry(appended_at, "appended"));
    expect_as_full_read(text, "after an append");
}

void rewrite_in_place(const std::filesystem::path& log, std::string& text, std::string now) {
    test::write_text(log, now);
    text = std::move(now);
}

void replace_file(const std::filesystem::path& log, std::string& text, std::string now) {
    auto next = log;
    next += ".next";
    test::write_text(next, now);
    std::filesystem::rename(next, log);
    text = std::move(now);
}

// Writes `bytes` over the file at `offset`, in place (the same file, the
// same size unless it runs past the end), as an editor or a sync tool may.
void write_at(const std::filesystem::path& log, std::string& text, std::size_t offset, const std::string& bytes) {
    std::fstream out(log, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(offset));
    out << bytes;
    text.replace(offset, std::min(bytes.size(), text.size() - offset), bytes);
}

// Every line's start in `text`.
std::vector<std::size_t> line_starts(const std::string& text) {
    std::vector<std::size_t> starts;
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        starts.push_back(at);
        if (text.find('\n', at) == std::string::npos) break;
    }
    return starts;
}

// The start of the line that ranks first in a full read.
std::size_t best_line(const std::string& text) {
    std::size_t best = 0;
    std::string best_ts;
    for (std::size_t at : line_starts(text)) {
        const auto nl = text.find('\n', at);
        auto e = parse_line(std::string_view(text).substr(at, nl == std::string::npos ? std::string::npos : nl - at));
        if (e && e->timestamp > best_ts) {
            best_ts = e->timestamp;
            best = at;
        }
    }
    return best;
}

// The same lines with other timestamps and the same lengths, so that every
// line ends where it did.
std::string other_days(std::string text) {
    for (std::size_t at = text.find("2024-03-"); at != std::string::npos; at = text.find("2024-03-", at)) {
        text.replace(at, 8, "2023-07-");
    }
    return text;
}

const std::vector<ChangeCase> kChanges = {
    {"appended by another program",
     false,
     {[](auto& log, auto& text) { append_raw(log, text, log_lines(3000, 3, 11, 600)); },
      [](auto& log, auto& text) { append_raw(log, text, log_lines(3003, 1, 12, 900)); }}},
    {"appended by this program",
     false,
     {[](auto& log, auto& text) {
          append_own(log, text, entry("2024-03-02T09:00:00+01:00", "older"));
          append_own(log, text, entry("2024-03-01T00:00:00+01:00", "equal to the first"));
          append_own(log, text, entry("2024-04-01T00:00:00+01:00", "newest"));
      }}},
    {"last line completed later",
     true,
     {[](auto& log, auto& text) {
          // The rest of the cut line, and an entry of the same time without its line feed yet.
          append_raw(log, text, to_line(entry("2024-04-01T00:00:00+01:00", "completed")).substr(40) + "\n" +
                                    to_line(entry("2024-04-01T00:00:00+01:00", "unfinished")));
      },
      [](auto& log, auto& text) { append_own(log, text, entry("2024-04-02T00:00:00+01:00", "after a torn one")); }}},
    {"shrank",
     false,
     {[](auto& log, auto& text) { rewrite_in_place(log, text, text.substr(0, text.find('\n', text.size() / 3) + 1)); },
      [](auto& log, auto& text) { append_raw(log, text, log_lines(5000, 2, 13)); }}},
    {"emptied and written again",
     false,
     {[](auto& log, auto& text) { rewrite_in_place(log, text, ""); },
      [](auto& log, auto& text) { append_raw(log, text, log_lines(0, 2, 14)); }}},
    {"replaced by a file of the same size",
     false,
     {[](auto& log, auto& text) {
          std::string now = text;
          std::replace(now.begin(), now.end(), '1', '2');  // the same length, other timestamps
          replace_file(log, text, now);
      }}},
    {"last line rewritten then lines appended",
     false,
     {[](auto& log, auto& text) {
          // The same length, a timestamp older than any other and another output.
          std::string now = text;
          const std::size_t last = now.rfind('\n', now.size() - 2) + 1;
          now.replace(last + 14, 25, "2000-01-01T00:00:00+01:00");
          now.replace(now.size() - 4, 2, "xx");
          rewrite_in_place(log, text, now + log_lines(2500, 2, 16));
      }}},
    {"rewritten longer in place",
     false,
     {[](auto& log, auto& text) { rewrite_in_place(log, text, log_lines(0, 2600, 15, 5000)); }}},
    {"damaged lines among the newest",
     false,
     {[](auto& log, auto& text) {
          std::string bytes;
          for (int i = 0; i < 1500; ++i) {
              const std::string line = to_line(entry(fmt::format("2024-05-01T10:{:02}:{:02}+01:00", i / 60, i % 60)));
              bytes += (i % 100 == 0 ? line : line.substr(0, line.size() - 5)) + "\n";
          }
          append_raw(log, text, bytes);
      },
      [](auto& log, auto& text) { append_own(log, text, entry("2024-05-02T00:00:00+01:00", "after damage")); }}},
    // Each of the following leaves the bytes before the old end as they were
    // and grows the file, as an append would.
    {"an early line rewritten in place and one line appended",
     false,
     {[](auto& log, auto& text) {
          write_at(log, text, text.find("\"status\":\"s", best_line(text)) + 10, "x");
          append_raw(log, text, log_lines(2500, 1, 17));
      }}},
    {"the best ranked line given an old time in place and one line appended",
     false,
     {[](auto& log, auto& text) {
          write_at(log, text, best_line(text) + 14, "1999");
          append_raw(log, text, log_lines(2500, 1, 18));
      }}},
    {"the best ranked line damaged in place and one line appended",
     false,
     {[](auto& log, auto& text) {
          const std::size_t at = text.find("\"ocr_char_count\":120", best_line(text));
          write_at(log, text, at, "\"ocr_char_count\":-12");
          append_raw(log, text, log_lines(2500, 1, 19));
      }}},
    {"emptied and refilled past the old end",
     false,
     {[](auto& log, auto& text) {
          const std::string refill = other_days(text) + log_lines(2500, 2, 20);
          rewrite_in_place(log, text, "");
          append_raw(log, text, refill);
      }}},
    {"rewritten whole in place and grown",
     false,
     {[](auto& log, auto& text) { rewrite_in_place(log, text, other_days(text) + log_lines(2500, 1, 21)); }}},
    {"deleted and created again",
     false,
     {[](auto& log, auto& text) {
          const std::string now = other_days(text) + log_lines(2500, 1, 22);
          std::filesystem::remove(log);
          test::write_text(log, now);  // the file system may give it the same inode
          text = now;
      }}},
    {"changed by another program between appends of this program",
     false,
     {[](auto& log, auto& text) {
          const std::size_t best = best_line(text);
          append_own(log, text, entry("2024-04-01T00:00:00+01:00", "own"));
          write_at(log, text, text.find("\"status\":\"s", best) + 10, "x");
          append_own(log, text, entry("2024-04-01T00:00:01+01:00", "own again"));
      },
      [](auto& log, auto& text) {
          append_own(log, text, entry("2024-04-02T00:00:00+01:00", "own"));
          append_raw(log, text, log_lines(2600, 1, 23));
          append_own(log, text, entry("2024-04-02T00:00:01+01:00", "own again"));
      }}},
};

class CaptureLogChangeTest : public CaptureLogTest, public ::testing::WithParamInterface<ChangeCase> {};

// A log large enough that the reader keeps only part of its lines, read,
// then changed, and read again after each change: every read gives what a
// full read of the file as it then is gives.
TEST_P(CaptureLogChangeTest, RepeatedReadsFollowTheFile) {
    const ChangeCase& c = GetParam();
    std::filesystem::create_directories(log().parent_path());
    std::string text = log_lines(0, 2500, 7);
    if (c.unfinished_last_line) text += to_line(entry("2024-04-01T00:00:00+01:00", "completed")).substr(0, 40);
    test::write_text(log(), text);
    // Settled file times: the reader may then take a later change for an
    // append, as it does for a log that has not been touched for a while.
    wait_until_settled(log());
    expect_as_full_read(text, "before any change");
    for (std::size_t i = 0; i < c.changes.size(); ++i) {
        c.changes[i](log(), text);
        expect_as_full_read(text, fmt::format("right after change {}", i + 1));
        wait_until_settled(log());
        expect_as_full_read(text, fmt::format("a while after change {}", i + 1));
    }
}

INSTANTIATE_TEST_SUITE_P(CaptureLog, CaptureLogChangeTest, ::testing::ValuesIn(kChanges), [](const auto& test_case) {
    std::string name = test_case.param.name;
    std::replace(name.begin(), name.end(), ' ', '_');
    return name;
});

// Lines longer than the blocks the reader reads at a time (a capture whose
// prompt holds megabytes of screen text), of every kind the reader tells
// apart, among the best-ranked lines and among many damaged ones: the answer
// is that of a full read.
TEST_F(CaptureLogTest, LinesLongerThanABlockReadAsAFullRead) {
    const std::size_t mib = 1u << 20;
    auto long_entry = [&](const std::string& timestamp, const std::string& status, std::size_t length) {
        CaptureLogEntry e = entry(timestamp, status);
        e.llm_input_prompt = std::string(length, 'p');
        return to_line(e);
    };
    std::vector<std::string> long_lines = {
        long_entry("2024-12-01T00:00:00+01:00", "long", mib + mib / 2),
        // The array form, and an object that does not start with its timestamp.
        "[\"2024-12-02T00:00:00+01:00\",\"array\",\"a\",\"\",1,2,0.5,3,4,\"" + std::string(2 * mib, 'v') +
            "\",\"m\",\"\"]",
        "{\"status\":\"status first\"," + long_entry("2024-12-03T00:00:00+01:00", "x", mib).substr(1),
        // A valid start and a damaged end.
        long_entry("2024-12-04T00:00:00+01:00", "damaged", 3 * mib).substr(0, 3 * mib),
        // A timestamp text longer than the part of a line read for it.
        long_entry("2024-12-05T00:00:00+01:00" + std::string(6000, '9'), "long time", mib + 7),
        // A line that is no entry, and one more entry, older than most.
        std::string(mib + 3, '#'),
        long_entry("2024-03-02T00:00:00+01:00", "older", 2 * mib + 1),
    };
    std::string text;
    for (std::size_t i = 0; i < long_lines.size(); ++i) {
        text += log_lines(static_cast<int>(i) * 400, 400, 41 + static_cast<std::uint32_t>(i));
        text += long_lines[i] + "\n";
    }
    // Many damaged lines that would rank first: the index is built again
    // taking only lines that parse.
    for (int i = 0; i < 1500; ++i) {
        const std::string line = to_line(entry(fmt::format("2024-12-06T10:{:02}:{:02}+01:00", i / 60, i % 60)));
        text += (i % 300 == 0 ? line : line.substr(0, line.size() - 5)) + "\n";
    }
    text += long_entry("2024-12-07T00:00:00+01:00", "unfinished", mib + 1).substr(0, mib);
    write_and_read_as_full_read(log(), text, "2024-12-06T10:00:30+01:00");
}

// A seeded random run of changes of every kind, by this program and by
// others, one or two between reads, each read compared with a full read of
// the file as it then is. Now and then the file's times settle before the
// next change, as when the log lies untouched for a while.
TEST_F(CaptureLogTest, RandomChangesAlwaysReadAsAFullRead) {
    std::filesystem::create_directories(log().parent_path());
    std::mt19937 rng(20261218);
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    std::string text = log_lines(0, 2400, 31);
    test::write_text(log(), text);
    int next = 2400;
    auto random_line = [&] {
        const auto starts = line_starts(text);
        return starts.empty() ? std::size_t{0} : starts[pick(starts.size())];
    };
    std::vector<std::string> done;
    auto change = [&] {
        switch (pick(9)) {
            case 0:
                for (std::size_t i = 0, n = 1 + pick(3); i < n; ++i) {
                    append_own(log(), text, entry(fmt::format("2024-03-{:02}T12:00:00+01:00", 1 + pick(28)), "own"));
                }
                return "appended by this program";
            case 1: append_raw(log(), text, log_lines(next, 1 + static_cast<int>(pick(3)), rng())); next += 3;
                return "appended by another program";
            case 2: {
                const std::string line = log_lines(next++, 1, rng());
                const std::size_t half = 1 + pick(line.size() - 1);
                append_raw(log(), text, line.substr(0, half));
                expect_as_full_read(text, "half a line written");
                append_raw(log(), text, line.substr(half));
                return "a line written in two halves";
            }
            case 3: {
                const std::size_t keep = pick(text.size() + 1);
                std::filesystem::resize_file(log(), keep);
                text.resize(keep);
                return "truncated";
            }
            case 4: {
                const std::string refill = other_days(text) + log_lines(next, 2, rng());
                next += 2;
                rewrite_in_place(log(), text, "");
                append_raw(log(), text, refill);
                return "emptied and refilled";
            }
            case 5: {
                // A digit of an early line's timestamp (or whatever stands there).
                if (text.size() < 2) return "nothing";
                const std::size_t at = std::min(random_line() % (text.size() / 2 + 1) + 20, text.size() - 1);
                write_at(log(), text, at, std::string(1, static_cast<char>('0' + pick(10))));
                return "an early byte rewritten";
            }
            case 6: {
                const std::size_t at = random_line();
                if (at < text.size()) write_at(log(), text, at, "#");
                return "a line damaged";
            }
            case 7: {
                std::string now = log_lines(next, 1000 + static_cast<int>(pick(2000)), rng());
                next += 3000;
                replace_file(log(), text, std::move(now));
                return "replaced";
            }
            default: return "nothing";
        }
    };
    for (int step = 0; step < 100; ++step) {
        done.clear();
        for (std::size_t i = 0, n = 1 + pick(2); i < n; ++i) done.push_back(change());
        std::string what = fmt::format("step {}:", step);
        for (const auto& d : done) what += " " + d + ";";
        expect_as_full_read(text, what);
        if (::testing::Test::HasFailure()) break;
        if (pick(4) == 0) wait_until_settled(log());
    }
}

// A log of tens of megabytes, which the reader ranks in parts side by side,
// cut at line starts near a half, the thirds or the quarters of the file.
// Best-ranked entries of one time run over those places or start right at
// them; the newest entries, most of them damaged, lie in the last part only;
// and the answer is still that of a full read, also for more entries than
// the reader keeps.
TEST_F(CaptureLogTest, ALargeLogMatchesTheFullRead) {
    const std::size_t size = (64u << 20) + 4096;
    std::vector<std::size_t> cuts;
    for (std::size_t parts = 2; parts <= 4; ++parts) {
        for (std::size_t k = 1; k < parts; ++k) cuts.push_back(size / parts * k);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

    std::mt19937 rng(20261218);
    int n = 0;
    auto valid_line = [&](const std::string& timestamp, unsigned damaged_percent) {
        CaptureLogEntry e = entry(timestamp, fmt::format("s{}", n++));
        e.llm_input_prompt = std::string(100 + rng() % 400, 'p');
        std::string line = to_line(e);
        if (rng() % 100 < damaged_percent) line.resize(line.size() - 3);  // damaged after a valid start
        return line + "\n";
    };
    auto random_time = [&](int hour) { return fmt::format("2024-06-01T{}:{:02}:{:02}+02:00", hour, rng() % 60, rng() % 60); };
    // Lines that are no entry at all keep the file large and cheap to read in full.
    auto filler = [](std::size_t length) { return "#" + std::string(length - 2, 'f') + "\n"; };
    std::string text;
    text.reserve(size);
    for (std::size_t c = 0, newest = 0; text.size() + 8000 < size;) {
        if (c < cuts.size() && text.size() + 6000 > cuts[c]) {
            // Every other cut has an entry that runs over it, the others one that starts at it.
            const std::size_t start = c % 2 == 0 ? cuts[c] - 20 : cuts[c];
            text += filler(start - text.size());
            text += valid_line("2024-06-01T11:00:00+02:00", 2);
            ++c;
        } else if (c == cuts.size() && newest < 2500) {
            text += valid_line(random_time(12), 70);
            ++newest;
        } else if (rng() % 40 == 0) {
            text += valid_line(random_time(10), 2);
        } else {
            text += filler(2000 + rng() % 2000);
        }
    }
    text += filler(size - text.size());
    ASSERT_EQ(text.size(), size);
    write_and_read_as_full_read(log(), text, "2024-06-01T11:00:00+02:00");
}

// Runs `change` just before the `at`-th read (counted from 1) that reads of
// the log make from the file, and counts every read. The logs of these tests
// are small enough to be read by one thread.
class ChangeBeforeRead {
public:
    ChangeBeforeRead(std::size_t at, std::function<void()> change) {
        set_before_read_for_tests([this, at, change = std::move(change)](std::uint64_t, std::size_t) {
            if (++reads_ == at) change();
        });
    }
    ~ChangeBeforeRead() { set_before_read_for_tests(nullptr); }
    ChangeBeforeRead(const ChangeBeforeRead&) = delete;
    ChangeBeforeRead& operator=(const ChangeBeforeRead&) = delete;

    std::size_t reads() const { return reads_; }

private:
    std::size_t reads_ = 0;
};

// Paces the reads of a file that changes under them as given, for the life
// of the object.
class Pacing {
public:
    explicit Pacing(ReadPacing pacing) { set_read_pacing_for_tests(pacing); }
    ~Pacing() { set_read_pacing_for_tests({}); }
    Pacing(const Pacing&) = delete;
    Pacing& operator=(const Pacing&) = delete;
};

// The command's answer in short: its start and its summary, or its error.
std::string gist(const util::Result<std::string>& answer) {
    const std::string text = text_of(answer);
    const auto at = text.rfind("\"summary\":");
    return at == std::string::npos || at < 120 ? text : text.substr(0, 100) + " ... " + text.substr(at);
}

// A log of a few blocks: entries, megabytes of lines that are no entries, an
// entry longer than a block, the newest entries and, newest of all, one whose
// line feed is not written yet.
std::string log_of_several_blocks() {
    std::string text = log_lines(0, 600, 51);
    for (int i = 0; i < 40; ++i) text += "#" + std::string(64u << 10, 'f') + "\n";
    CaptureLogEntry long_one = entry("2024-03-01T04:00:00+01:00", "long");
    long_one.llm_input_prompt = std::string((1u << 20) + 4096, 'p');
    return text + to_line(long_one) + "\n" + log_lines(600, 200, 52) +
           to_line(entry("2024-03-21T00:00:00+01:00", "unfinished"));
}

struct MidReadCase {
    const char* name;
    Change change;
};

void PrintTo(const MidReadCase& c, std::ostream* os) { *os << c.name; }

const std::vector<MidReadCase> kMidReadChanges = {
    {"cut to half",
     [](auto& log, auto& text) {
         std::filesystem::resize_file(log, text.size() / 2);
         text.resize(text.size() / 2);
     }},
    {"grown by another program",
     [](auto& log, auto& text) { append_raw(log, text, log_lines(9000, 40, 53, 40000)); }},
    {"appended by this program",
     [](auto& log, auto& text) { append_own(log, text, entry("2024-04-01T00:00:00+01:00", "own")); }},
    {"replaced", [](auto& log, auto& text) { replace_file(log, text, other_days(text) + log_lines(9000, 3, 54)); }},
    {"rewritten in place and grown",
     [](auto& log, auto& text) { rewrite_in_place(log, text, other_days(text) + log_lines(9000, 3, 55)); }},
};

class CaptureLogMidReadTest : public CaptureLogTest, public ::testing::WithParamInterface<MidReadCase> {};

// The log changes just before one of the reads a call makes, for each of
// them in turn: on the first call (which indexes the file) and on a call
// that extends the index of an earlier one by this program's append. The
// answer is that of a full read of the file before the change or after it,
// never a mix and never an empty list; the next call answers the file as
// it is.
TEST_P(CaptureLogMidReadTest, ACallGivesTheFileBeforeOrAfterAChangeWhileItReads) {
    const MidReadCase& c = GetParam();
    constexpr std::uint64_t kLimit = 20;
    // The change is made within the read: the next read need not wait.
    Pacing pacing({.still_for = std::chrono::milliseconds(1)});
    std::filesystem::create_directories(log().parent_path());
    int trial = 0;
    for (bool kept_index : {false, true}) {
        // Reads of an undisturbed call, then the same call with the change
        // before each of its reads in turn.
        std::size_t reads = 0;
        for (std::size_t at = 0; at == 0 || at <= reads; ++at) {
            const auto file = log().parent_path() / fmt::format("log-{}.jsonl", trial++);  // not indexed yet
            std::string text = log_of_several_blocks();
            test::write_text(file, text);
            if (kept_index) {
                append_own(file, text, entry("2024-03-22T00:00:00+01:00", "own first"));
                ASSERT_EQ(text_of(get_capture_logs_json(file, kLimit)), reference_answer(text, kLimit));
                append_own(file, text, entry("2024-03-22T00:00:01+01:00", "own second"));
            }
            const std::string before = reference_answer(text, kLimit);
            std::optional<util::Result<std::string>> answer;
            {
                ChangeBeforeRead trap(at, [&] { c.change(file, text); });
                answer = get_capture_logs_json(file, kLimit);
                if (at == 0) reads = trap.reads();
            }
            const std::string after = reference_answer(text, kLimit);
            const std::string call = fmt::format("{}, change before read {} of {}",
                                                 kept_index ? "a call on a kept index" : "a first call", at, reads);
            EXPECT_TRUE(text_of(*answer) == before || text_of(*answer) == after)
                << call << ": " << gist(*answer) << "\n before: " << gist(before) << "\n after: " << gist(after);
            EXPECT_EQ(text_of(get_capture_logs_json(file, kLimit)), after) << call << ", the next call";
            std::filesystem::remove(file);
            if (::testing::Test::HasFailure()) return;
        }
        // A first call reads the blocks, the long line's parts and each
        // line it answers; one on a kept index only what was appended.
        ASSERT_GE(reads, kept_index ? 3u : kLimit + 5) << "the call read the file in fewer pieces than expected";
    }
}

INSTANTIATE_TEST_SUITE_P(CaptureLog, CaptureLogMidReadTest, ::testing::ValuesIn(kMidReadChanges),
                         [](const auto& test_case) {
                             std::string name = test_case.param.name;
                             std::replace(name.begin(), name.end(), ' ', '_');
                             return name;
                         });

// A log that another program changes before every read a call makes (the
// best-ranked entry's year rewritten in place, a line appended) never holds
// still for a whole read: the call gives the last answer when that holds as
// many entries as asked for, and fails otherwise; never an empty list, never
// a mix. Once the log holds still, a call answers it as it is.
TEST_F(CaptureLogTest, ALogThatNeverHoldsStillGetsTheLastAnswerOrAnError) {
    struct Case {
        const char* name;
        int lines;
        std::optional<std::uint64_t> earlier_limit;  // none: no earlier call
        std::uint64_t limit;
        bool answered;
    };
    const std::vector<Case> cases = {
        {"no earlier answer", 2500, std::nullopt, 300, false},
        {"an earlier answer of as many entries", 2500, 1000, 1000, true},
        {"an earlier answer of more entries", 2500, 1000, 300, true},
        {"an earlier answer of fewer entries", 2500, 300, 1000, false},
        {"an earlier answer of every entry", 200, 300, 1000, true},
    };
    std::filesystem::create_directories(log().parent_path());
    Pacing pacing({.budget = std::chrono::milliseconds(300), .still_for = std::chrono::milliseconds(1)});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const auto file = log().parent_path() / fmt::format("restless-{}.jsonl", i);
        const std::string first = log_lines(0, c.lines, 61);
        std::string text = first;
        test::write_text(file, text);
        if (c.earlier_limit) {
            ASSERT_EQ(text_of(get_capture_logs_json(file, *c.earlier_limit)),
                      reference_answer(text, *c.earlier_limit));
        }
        // Another program's line, so that the call reads the file rather
        // than answer from the index that the earlier one kept.
        append_raw(file, text, log_lines(9000, 1, 62));

        const std::size_t year = best_line(first) + 14;
        int changes = 0;
        set_before_read_for_tests([&](std::uint64_t, std::size_t) {
            ++changes;
            write_at(file, text, year, changes % 2 == 1 ? "1999" : "2024");
            append_raw(file, text, log_lines(10000 + changes, 1, 62));
        });
        const auto answer = get_capture_logs_json(file, c.limit);
        set_before_read_for_tests(nullptr);
        ASSERT_GT(changes, 1);
        if (c.answered) {
            EXPECT_EQ(text_of(answer), reference_answer(first, c.limit));
        } else {
            EXPECT_EQ(text_of(answer), "failed: The capture log kept changing while it was read");
        }
        EXPECT_EQ(text_of(get_capture_logs_json(file, c.limit)), reference_answer(text, c.limit))
            << "once it held still";
    }
}

// Another program saves the log in pieces while a first call reads it (a
// copy restored over it, an editor or a sync tool writing it in place): the
// call waits for the save to settle, then answers the file as saved; it
// neither fails nor answers a mix of the two texts.
TEST_F(CaptureLogTest, AnotherProgramsSaveThatSettlesWithinASecondNeverFailsAFirstCall) {
    using std::chrono::milliseconds;
    struct Save {
        const char* name;
        bool anew;       // the file is emptied first and written from the start
        milliseconds gap;  // between two pieces of 64 KiB
    };
    const std::vector<Save> saves = {
        {"rewritten in place, a piece every millisecond", false, milliseconds(1)},
        {"written anew, a piece every millisecond", true, milliseconds(1)},
        {"rewritten in place over most of a second", false, milliseconds(20)},
    };
    constexpr std::uint64_t kLimit = 300;
    constexpr std::size_t kPiece = 64u << 10;
    std::filesystem::create_directories(log().parent_path());
    const std::string before = log_lines(0, 6000, 71);
    const std::string saved = other_days(before);
    ASSERT_GT(saved.size(), 40 * kPiece);
    for (std::size_t i = 0; i < saves.size(); ++i) {
        const Save& save = saves[i];
        SCOPED_TRACE(save.name);
        const auto file = log().parent_path() / fmt::format("saved-{}.jsonl", i);  // not indexed yet
        test::write_text(file, before);

        // The save begins at the call's first read; the read goes on once
        // its first piece is written.
        std::thread saver;
        std::chrono::steady_clock::time_point saved_at;
        std::once_flag begin;
        set_before_read_for_tests([&](std::uint64_t, std::size_t) {
            std::call_once(begin, [&] {
                std::promise<void> first_piece;
                saver = std::thread([&] {
                    const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC | (save.anew ? O_TRUNC : 0));
                    for (std::size_t at = 0; fd >= 0 && at < saved.size(); at += kPiece) {
                        const std::size_t n = std::min(kPiece, saved.size() - at);
                        EXPECT_EQ(::pwrite(fd, saved.data() + at, n, static_cast<off_t>(at)), static_cast<ssize_t>(n));
                        if (at == 0) first_piece.set_value();
                        std::this_thread::sleep_for(save.gap);
                    }
                    if (fd >= 0) ::close(fd);
                    saved_at = std::chrono::steady_clock::now();
                });
                first_piece.get_future().wait();
            });
        });
        const auto answer = get_capture_logs_json(file, kLimit);
        const auto answered_at = std::chrono::steady_clock::now();
        set_before_read_for_tests(nullptr);
        ASSERT_TRUE(saver.joinable()) << "the call never read the file";
        saver.join();
        EXPECT_EQ(text_of(answer), reference_answer(saved, kLimit)) << gist(answer);
        // It waited only for the save to settle.
        EXPECT_LT(answered_at - saved_at, std::chrono::seconds(1));
        EXPECT_EQ(text_of(get_capture_logs_json(file, kLimit)), reference_answer(saved, kLimit)) << "the next call";
    }
}

// Another program appends whole lines to the log at 10 a second, each line
// in one write or in two a few milliseconds apart, while calls come one
// after another: every call answers the file as it stood at a moment of the
// call (never an earlier call's answer), and none comes near the time a call
// may wait for a log that keeps changing.
TEST_F(CaptureLogTest, LinesAnotherProgramAppendsAtTenASecondAreAnsweredAtOnce) {
    using namespace std::chrono_literals;
    struct Writer {
        const char* name;
        std::size_t log_bytes;
        bool in_two_writes;
    };
    const std::vector<Writer> writers = {
        {"a 4 MiB log, whole lines", 4u << 20, false},
        {"a 4 MiB log, each line in two writes", 4u << 20, true},
        {"a 64 MiB log, whole lines", 64u << 20, false},
        {"a 64 MiB log, each line in two writes", 64u << 20, true},
    };
    constexpr std::uint64_t kLimit = 300;
    constexpr int kLines = 15;
    constexpr auto kPace = 100ms;
    std::filesystem::create_directories(log().parent_path());
    std::map<std::size_t, std::string> logs;  // by size
    for (std::size_t w = 0; w < writers.size(); ++w) {
        const Writer& writer = writers[w];
        SCOPED_TRACE(writer.name);
        std::string& before = logs[writer.log_bytes];
        for (int first = 0; before.size() < writer.log_bytes; first += 2000) {
            before += log_lines(first, 2000, 81 + first);
        }
        // The answers after each number of the new lines, which rank first.
        const auto top = reference_read(before, kLimit);
        ASSERT_EQ(top.size(), kLimit);
        std::vector<std::string> lines;
        std::vector<CaptureLogEntry> newest_first;
        std::vector<std::string> expected{answer_of(top)};
        for (int i = 0; i < kLines; ++i) {
            const CaptureLogEntry e = entry(fmt::format("2025-01-01T00:00:{:02}+01:00", i), fmt::format("new {}", i));
            lines.push_back(to_line(e) + "\n");
            newest_first.insert(newest_first.begin(), e);
            std::vector<CaptureLogEntry> answer = newest_first;
            answer.insert(answer.end(), top.begin(), top.begin() + static_cast<std::ptrdiff_t>(kLimit) - (i + 1));
            expected.push_back(answer_of(answer));
        }
        const auto file = log().parent_path() / fmt::format("appended-{}.jsonl", w);
        test::write_text(file, before);
        ASSERT_EQ(text_of(get_capture_logs_json(file, kLimit)), expected[0]);

        std::atomic<int> started{0}, written{0};
        std::thread other_program([&] {
            const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
            const auto begin = std::chrono::steady_clock::now();
            for (int i = 0; i < kLines; ++i) {
                std::this_thread::sleep_until(begin + kPace * (i + 1));
                const std::string& line = lines[static_cast<std::size_t>(i)];
                const std::size_t half = writer.in_two_writes ? line.size() / 2 : line.size();
                started = i + 1;
                EXPECT_EQ(::write(fd, line.data(), half), static_cast<ssize_t>(half));
                if (half < line.size()) {
                    std::this_thread::sleep_for(3ms);
                    const std::size_t rest = line.size() - half;
                    EXPECT_EQ(::write(fd, line.data() + half, rest), static_cast<ssize_t>(rest));
                }
                written = i + 1;
            }
            ::close(fd);
        });
        int calls = 0;
        while (written < kLines && !HasFailure()) {
            const int least = written;
            const auto start = std::chrono::steady_clock::now();
            const auto answer = get_capture_logs_json(file, kLimit);
            const auto took = std::chrono::steady_clock::now() - start;
            const int most = started;
            ++calls;
            bool as_it_stood = false;
            for (int k = least; k <= most && !as_it_stood; ++k) {
                as_it_stood = text_of(answer) == expected[static_cast<std::size_t>(k)];
            }
            EXPECT_TRUE(as_it_stood) << "call " << calls << " with " << least << " to " << most
                                     << " new lines: " << gist(answer);
            EXPECT_LT(took, 1s) << "call " << calls;
        }
        other_program.join();
        EXPECT_EQ(text_of(get_capture_logs_json(file, kLimit)), expected.back());
        EXPECT_GT(calls, kLines);
        std::filesystem::remove(file);
    }
}

}  // namespace
