#include "storage/schema.hpp"

#include "util/sqlite.hpp"

namespace storage::schema {

void add_activity_label_column(util::sqlite::Connection& db) {
    try {
        db.exec(kAddActivityLabel);
    } catch (const util::sqlite::Error&) {
        // A table that has the column already answers "duplicate column name".
    }
}

util::Status create_all(util::sqlite::Connection& db) {
    return util::capture_errors([&] {
        db.exec(kCaptureClassifications);
        add_activity_label_column(db);
        for (std::string_view batch : kLaterBatches) db.exec(batch);
    });
}

util::Status create_reports(util::sqlite::Connection& db) {
    return util::capture_errors([&] { db.exec(kReports); });
}

}  // namespace storage::schema
