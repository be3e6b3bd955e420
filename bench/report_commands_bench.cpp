// "list_reports" on the synthetic year's reports: a home folder whose database
// holds a copy of the year's reports, their activity rows rewritten in the
// stored form the program writes (eight rows each), so that every record's
// rows are read. One call opens the connection, reads every row, turns each
// into its record and writes the answer as JSON, as the dispatcher does.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "reporting/dto.hpp"
#include "reporting/report_commands.hpp"
#include "storage/db_health.hpp"
#include "storage/schema.hpp"
#include "support/synthetic_data.hpp"
#include "util/json.hpp"
#include "util/sqlite.hpp"

namespace {

namespace fs = std::filesystem;

// The year's activity list ({"activity","minutes","related"} objects) in the
// stored form of the program's rows.
std::string stored_rows(const std::string& synthetic) {
    auto parsed = util::json::parse(synthetic);
    if (!parsed || !parsed->is_array()) throw std::runtime_error("unexpected synthetic activities");
    std::int64_t total = 0;
    for (const auto& a : *parsed) total += a.at("minutes").get<std::int64_t>();
    std::vector<reporting::dto::ActivityShare> rows;
    for (const auto& a : *parsed) {
        const std::int64_t minutes = a.at("minutes").get<std::int64_t>();
        rows.push_back({a.at("activity").get<std::string>(), a.at("related").get<bool>() ? "Editor" : "Browser",
                        minutes * 60, total > 0 ? minutes * 100 / total : 0, 0});
    }
    return reporting::dto::activities_to_json_text(rows);
}

// Made once beside the data set; HOME points at it for the rest of the run.
const fs::path& reports_home() {
    static const fs::path home = [] {
        const auto& data = bench_support::shared_synthetic_data();
        const fs::path dir = data.home.parent_path() / "reports-home";
        const fs::path db_file = dir / ".tarnwick" / "tarnwick.db";
        if (!fs::exists(db_file)) {
            fs::create_directories(db_file.parent_path());
            const fs::path partial = db_file.string() + ".partial";
            fs::remove(partial);
            {
                auto db = util::sqlite::Connection::open(partial);
                util::or_throw(storage::schema::create_reports(db));
                db.exec("ATTACH DATABASE '" + data.db_path.string() + "' AS year");
                db.exec("INSERT INTO main.reports SELECT * FROM year.reports");
                db.exec("DETACH DATABASE year");
                std::vector<std::pair<std::int64_t, std::string>> lists;
                auto read = db.prepare("SELECT id, activities_json FROM reports");
                while (read.step()) lists.emplace_back(read.int64(0), stored_rows(read.text(1)));
                auto write = db.prepare("UPDATE reports SET activities_json = ?2 WHERE id = ?1");
                for (const auto& [id, text] : lists) {
                    write.reset();
                    write.bind_all(id, text);
                    write.execute();
                }
            }
            fs::rename(partial, db_file);
        }
        ::setenv("HOME", dir.c_str(), 1);
        return dir;
    }();
    return home;
}

void BM_ListReports(benchmark::State& state) {
    benchmark::DoNotOptimize(reports_home());
    std::size_t count = 0;
    std::size_t rows = 0;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto reports = report_commands::list_reports();
        if (!reports) {
            state.SkipWithError(reports.error().c_str());
            break;
        }
        util::json::Ordered answer = util::json::Ordered::array();
        for (const auto& r : *reports) answer.push_back(report_commands::to_json(r));
        const std::string text = util::json::dump_compact(answer);
        count = reports->size();
        rows = 0;
        for (const auto& r : *reports) rows += r.activities.size();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["reports"] = static_cast<double>(count);
    state.counters["activity_rows"] = static_cast<double>(rows);
    state.counters["answer_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ListReports)->Unit(benchmark::kMillisecond);

}  // namespace
