#pragma once
// Store of the classified captures (table capture_classifications).
//
// Every operation runs on the caller's connection, prepares its statement
// anew and returns SQLite's error text unchanged; nothing is printed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/activity_rows.hpp"
#include "util/result.hpp"
#include "util/time.hpp"

namespace util::sqlite {
class Connection;
class Statement;
}

namespace storage::capture_repo {

// One capture to insert; fields are bound as ?1..?15 in this order.
struct CaptureClassification {
    std::string timestamp;  // RFC 3339, local offset
    std::string goal;
    std::string app;
    std::string window_title;
    std::string ocr_preview;           // at most the first 1000 characters of the screen text
    std::int64_t ocr_char_count = 0;   // length of the whole screen text in UTF-8 bytes
    std::string screenshot_path;       // empty when no screenshot is kept
    std::int64_t relevance_score = 0;
    std::string llm_category;
    std::string llm_reason;
    std::string llm_raw_json;
    std::int64_t pipeline_ms = 0;
    std::string human_signal;
    std::int64_t human_confidence = 0;
    std::string activity_label;
};

// One capture as read for report grouping; nulls read as "" or 0.
struct CaptureActivitySample {
    std::string app;
    std::string activity_label;
    std::string llm_category;
    std::int64_t relevance_score = 0;
    std::string goal;
    friend bool operator==(const CaptureActivitySample&, const CaptureActivitySample&) = default;
};

// The verdict of one capture (shared with the figures computed from it).
using domain::activity_rows::CaptureVerdict;

// One capture as the capture detail matches it: its stored time text, the
// screenshot path and the verdict JSON as stored.
struct ActivityCaptureMatch {
    std::string timestamp;
    std::string screenshot_path;
    std::string llm_raw_json;
    friend bool operator==(const ActivityCaptureMatch&, const ActivityCaptureMatch&) = default;
};

// A stored capture time (column `col` of the current row) in the local zone.
// Anything that does not read as RFC 3339 text, also a value that is not
// valid text at all, is the current time of `clock`.
util::time::ZonedTime read_stored_time(const util::sqlite::Statement& st, int col, const util::time::Clock& clock);

// Always adds a row; every field is bound as a value, never as null. A
// capture of a day before today (by `clock`) whose stored summaries it
// changes drops them in the same unit of work (performance_summary_repo::
// drop_stale_summaries); a capture of today costs no extra statement.
util::Status insert(util::sqlite::Connection& db, const CaptureClassification& capture,
                    const util::time::Clock& clock = util::time::system_clock());

// Verdicts of the captures with start <= timestamp < end (text comparison),
// ascending by timestamp. A timestamp that is not RFC 3339 gives the current
// local time of `clock` (read_stored_time); a null category or score, or one
// of another type, fails the whole read.
util::Result<std::vector<CaptureVerdict>> range_classifications(
    util::sqlite::Connection& db, const std::string& start, const std::string& end,
    const util::time::Clock& clock = util::time::system_clock());

// The verdict of one capture with its stored time as read: none when the
// text does not read as RFC 3339 (read_stored_time gives such a capture the
// current time).
struct StoredVerdict {
    std::optional<util::time::ZonedTime> time;
    std::string llm_category;
    std::int64_t relevance_score = 0;
};

// An order-free digest of a set of captures as the day's figures read them:
// how many, and the wrapping sum of a hash of each one's row id, stored time,
// category and relevance score, each with its SQL type (so a NULL or a value
// of another type, which fails a read, counts as well). A capture changed in
// place, moved, removed or added changes it; the digest of two disjoint sets
// together is the sum of theirs.
struct CaptureSetDigest {
    std::uint64_t count = 0;
    std::uint64_t sum = 0;
    void add(std::uint64_t row_hash) {
        ++count;
        sum += row_hash;
    }
    CaptureSetDigest& operator+=(const CaptureSetDigest& other) {
        count += other.count;
        sum += other.sum;
        return *this;
    }
    friend bool operator==(const CaptureSetDigest&, const CaptureSetDigest&) = default;
};

// What classifications_after read: the verdicts (in no set order), their
// digest, the digest of every capture of the range, and the greatest row id
// of the table (0 when it is empty).
struct VerdictsAfter {
    std::vector<StoredVerdict> verdicts;
    CaptureSetDigest digest;
    CaptureSetDigest range_digest;
    std::int64_t last_id = 0;
};

// The verdicts of the captures with start <= timestamp < end (text comparison)
// and a row id above `after_id` (every one for 0), with the table's greatest
// row id and the digest of the whole range, in one snapshot. New captures take
// an id above every earlier one, so a caller that passes the `last_id` it was
// given gets only the captures added since (the range is walked once, through
// the index, for its digest). Captures can also change in other ways (edited,
// deleted, inserted under an old id, the table restored from a copy): the
// caller's digest of what it read before plus `digest` equals `range_digest`
// only when what it holds is still the range's captures; otherwise it reads
// them anew with 0. The walk reads only the covering index of time, category
// and score. A null category or score, or one of another type, fails the whole
// read, as in range_classifications.
util::Result<VerdictsAfter> classifications_after(util::sqlite::Connection& db, std::int64_t after_id,
                                                  const std::string& start, const std::string& end);

// Activity samples of the same range and order.
util::Result<std::vector<CaptureActivitySample>> range_activity_samples(util::sqlite::Connection& db,
                                                                        const std::string& start,
                                                                        const std::string& end);

// The captures of the window title `title` (equal byte for byte, whatever
// the app) with from <= timestamp <= to (text comparison), newest first. A
// row with a NULL (or otherwise unreadable) column is passed over; an error
// while stepping ends the list with the rows read so far. Only a statement
// that cannot be prepared or bound is an error.
util::Result<std::vector<ActivityCaptureMatch>> title_captures_between(util::sqlite::Connection& db,
                                                                       const std::string& title,
                                                                       const std::string& from,
                                                                       const std::string& to);

// The latest capture of `title` with timestamp <= `at` (text comparison),
// or none; its `timestamp` is not read and stays empty. Any database error,
// a NULL column included, is the error.
util::Result<std::optional<ActivityCaptureMatch>> latest_title_capture_until(util::sqlite::Connection& db,
                                                                            const std::string& title,
                                                                            const std::string& at);

}  // namespace storage::capture_repo
