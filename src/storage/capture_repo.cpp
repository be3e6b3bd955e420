#include "storage/capture_repo.hpp"

#include <bit>

#include "storage/performance_summary_repo.hpp"
#include "util/siphash.hpp"
#include "util/sqlite.hpp"

namespace storage::capture_repo {

namespace {

// A stored capture time in the local zone, or none when it is not RFC 3339
// text (also when it is not valid text at all).
std::optional<util::time::ZonedTime> parse_stored_time(const util::sqlite::Statement& st, int col) {
    std::optional<util::time::ZonedTime> parsed;
    try {
        if (!st.is_null(col)) parsed = util::time::parse_rfc3339(st.text(col));
    } catch (const util::sqlite::Error&) {
        // Not valid text: read like text that does not parse.
    }
    if (!parsed) return std::nullopt;
    return util::time::to_local(parsed->instant);
}

// The hash of the current row, (id, timestamp, llm_category, relevance_score)
// in columns 0 to 3. Each value goes into the hash behind a word of its type
// and the length of a text or blob (whose stored bytes follow), so two
// different rows never make the same message.
std::uint64_t row_hash(const util::sqlite::Statement& st) {
    using util::sqlite::ValueType;
    util::SipHash13 h;
    for (int col = 0; col < 4; ++col) {
        const auto v = st.stored(col);
        h.write_u64(static_cast<std::uint64_t>(v.type) << 56 | v.bytes.size());
        switch (v.type) {
            case ValueType::Integer: h.write_u64(static_cast<std::uint64_t>(v.integer)); break;
            case ValueType::Real: h.write_u64(std::bit_cast<std::uint64_t>(v.real)); break;
            case ValueType::Text:
            case ValueType::Blob: h.write(v.bytes); break;
            case ValueType::Null: break;
        }
    }
    return h.finish();
}

}  // namespace

util::time::ZonedTime read_stored_time(const util::sqlite::Statement& st, int col, const util::time::Clock& clock) {
    auto parsed = parse_stored_time(st, col);
    return parsed ? std::move(*parsed) : util::time::to_local(clock.now());
}

util::Status insert(util::sqlite::Connection& db, const CaptureClassification& c, const util::time::Clock& clock) {
    const auto touched =
        performance_summary_repo::days_touched_by(c.timestamp, util::time::now_local(clock).date(), clock);
    auto write = [&] {
        auto st = db.prepare(
            "INSERT INTO capture_classifications (timestamp, goal, app, window_title, ocr_preview, ocr_char_count, "
            "screenshot_path, relevance_score, llm_category, llm_reason, llm_raw_json, pipeline_ms, human_signal, "
            "human_confidence, activity_label) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15)");
        st.bind_all(c.timestamp, c.goal, c.app, c.window_title, c.ocr_preview, c.ocr_char_count, c.screenshot_path,
                    c.relevance_score, c.llm_category, c.llm_reason, c.llm_raw_json, c.pipeline_ms, c.human_signal,
                    c.human_confidence, c.activity_label);
        st.execute();
    };
    return util::capture_errors([&] {
        if (touched.empty()) return write();
        util::sqlite::in_savepoint(db, [&] {
            write();
            util::or_throw(performance_summary_repo::drop_stale_summaries(db, touched));
        });
    });
}

util::Result<std::vector<CaptureVerdict>> range_classifications(util::sqlite::Connection& db,
                                                                const std::string& start, const std::string& end,
                                                                const util::time::Clock& clock) {
    return util::capture_errors([&] {
        auto st = db.prepare(
            "SELECT timestamp, llm_category, relevance_score FROM capture_classifications "
            "WHERE timestamp >= ?1 AND timestamp < ?2 ORDER BY timestamp ASC");
        st.bind_all(start, end);
        std::vector<CaptureVerdict> rows;
        while (st.step()) {
            rows.push_back(CaptureVerdict{
                .time = read_stored_time(st, 0, clock),
                .llm_category = st.text(1),
                .relevance_score = st.int64(2),
            });
        }
        return rows;
    });
}

util::Result<VerdictsAfter> classifications_after(util::sqlite::Connection& db, std::int64_t after_id,
                                                  const std::string& start, const std::string& end) {
    return util::capture_errors([&] {
        VerdictsAfter out;
        util::sqlite::in_savepoint(db, [&] {
            auto last = db.prepare("SELECT coalesce(max(id), 0) FROM capture_classifications");
            if (last.step()) out.last_id = last.int64(0);
            // One walk of the range through the covering time index gives
            // the range's digest and, of the rows above `after_id`, the
            // verdicts and their digest.
            auto st = db.prepare(
                "SELECT id, timestamp, llm_category, relevance_score FROM capture_classifications "
                "WHERE timestamp >= ?1 AND timestamp < ?2");
            st.bind_all(start, end);
            while (st.step()) {
                const std::uint64_t hash = row_hash(st);
                out.range_digest.add(hash);
                if (st.int64(0) <= after_id) continue;
                out.digest.add(hash);
                out.verdicts.push_back(StoredVerdict{
                    .time = parse_stored_time(st, 1),
                    .llm_category = st.text(2),
                    .relevance_score = st.int64(3),
                });
            }
        });
        return out;
    });
}

util::Result<std::vector<CaptureActivitySample>> range_activity_samples(util::sqlite::Connection& db,
                                                                        const std::string& start,
                                                                        const std::string& end) {
    return util::capture_errors([&] {
        auto st = db.prepare(
            "SELECT app, activity_label, llm_category, relevance_score, goal FROM capture_classifications "
            "WHERE timestamp >= ?1 AND timestamp < ?2 ORDER BY timestamp ASC");
        st.bind_all(start, end);
        std::vector<CaptureActivitySample> rows;
        while (st.step()) {
            rows.push_back(CaptureActivitySample{
                .app = st.text_or_empty(0),
                .activity_label = st.text_or_empty(1),
                .llm_category = st.text_or_empty(2),
                .relevance_score = st.int64_or_zero(3),
                .goal = st.text_or_empty(4),
            });
        }
        return rows;
    });
}

util::Result<std::vector<ActivityCaptureMatch>> title_captures_between(util::sqlite::Connection& db,
                                                                       const std::string& title,
                                                                       const std::string& from,
                                                                       const std::string& to) {
    std::optional<util::sqlite::Statement> st;
    auto prepared = util::capture_errors([&] {
        st.emplace(db.prepare("SELECT timestamp, screenshot_path, llm_raw_json FROM capture_classifications "
                              "WHERE window_title = ?1 AND timestamp >= ?2 AND timestamp <= ?3 "
                              "ORDER BY timestamp DESC"));
        st->bind_all(title, from, to);
    });
    if (!prepared) return util::make_error(prepared.error());
    std::vector<ActivityCaptureMatch> rows;
    for (;;) {
        try {
            if (!st->step()) break;
        } catch (const util::sqlite::Error&) {
            break;  // the rows read so far stand
        }
        try {
            rows.push_back(ActivityCaptureMatch{st->text(0), st->text(1), st->text(2)});
        } catch (const util::sqlite::Error&) {
            // an unreadable row is no match
        }
    }
    return rows;
}

util::Result<std::optional<ActivityCaptureMatch>> latest_title_capture_until(util::sqlite::Connection& db,
                                                                            const std::string& title,
                                                                            const std::string& at) {
    return util::capture_errors([&]() -> std::optional<ActivityCaptureMatch> {
        auto st = db.prepare(
            "SELECT screenshot_path, llm_raw_json FROM capture_classifications "
            "WHERE window_title = ?1 AND timestamp <= ?2 ORDER BY timestamp DESC LIMIT 1");
        st.bind_all(title, at);
        if (!st.step()) return std::nullopt;
        return ActivityCaptureMatch{.timestamp = {}, .screenshot_path = st.text(0), .llm_raw_json = st.text(1)};
    });
}

}  // namespace storage::capture_repo
