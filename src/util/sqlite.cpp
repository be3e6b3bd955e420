#include "util/sqlite.hpp"

#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <sqlite3.h>

#include "util/text.hpp"

namespace util::sqlite {
namespace {

const char* type_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "Integer";
        case SQLITE_FLOAT: return "Real";
        case SQLITE_TEXT: return "Text";
        case SQLITE_BLOB: return "Blob";
        default: return "Null";
    }
}

bool is_utf8_text(std::string_view s) { return util::text::is_valid_utf8(s); }

[[noreturn]] void throw_for(sqlite3* db, int rc) {
    const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    int extended = db ? sqlite3_extended_errcode(db) : rc;
    throw Error(msg ? msg : sqlite3_errstr(rc), rc & 0xff, extended);
}

}  // namespace

Connection Connection::open(const std::filesystem::path& path, bool create) {
    return open_with(path, OpenOptions{.create = create});
}

Connection Connection::open_with(const std::filesystem::path& path, const OpenOptions& options) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | (options.create ? SQLITE_OPEN_CREATE : 0) |
                (options.uri ? SQLITE_OPEN_URI : 0) |
                (options.single_thread ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX) |
                (options.no_follow ? SQLITE_OPEN_NOFOLLOW : 0);
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        int extended = db ? sqlite3_extended_errcode(db) : rc;
        sqlite3_close_v2(db);
        throw Error(msg, rc & 0xff, extended);
    }
    sqlite3_extended_result_codes(db, 1);
    return Connection(db);
}

Connection Connection::open_readonly(const std::filesystem::path& path) {
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        throw Error(msg, rc & 0xff, rc);
    }
    return Connection(db);
}

Connection::Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = other.db_;
        other.db_ = nullptr;
    }
    return *this;
}

Connection::~Connection() {
    if (db_) sqlite3_close_v2(db_);
}

void Connection::fail(int rc) const { throw_for(db_, rc); }

void Connection::exec(std::string_view sql) {
    std::string owned(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, owned.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(db_);
        sqlite3_free(err);
        throw Error(msg, rc & 0xff, sqlite3_extended_errcode(db_));
    }
}

Statement Connection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK) throw_for(db_, rc);
    return Statement(db_, stmt);
}

void Connection::busy_timeout(std::chrono::milliseconds timeout) {
    int rc = sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
    if (rc != SQLITE_OK) throw_for(db_, rc);
}

void Connection::keep_side_files_on_close() {
    int on = 1;
    int rc = sqlite3_file_control(db_, "main", SQLITE_FCNTL_PERSIST_WAL, &on);
    if (rc != SQLITE_OK) throw_for(db_, rc);
}

bool Connection::file_moved() const {
    int moved = 0;
    return sqlite3_file_control(db_, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK || moved != 0;
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) { other.stmt_ = nullptr; }

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = other.db_;
        stmt_ = other.stmt_;
        other.stmt_ = nullptr;
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    if (rc != SQLITE_OK) throw_for(db_, rc);
    return *this;
}

Statement& Statement::bind(int index, std::uint64_t value) {
    if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        throw Error(fmt::format("integer {} is too large to store", value), SQLITE_TOOBIG, SQLITE_TOOBIG);
    }
    return bind(index, static_cast<std::int64_t>(value));
}

Statement& Statement::bind(int index, double value) {
    int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK) throw_for(db_, rc);
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    if (rc != SQLITE_OK) throw_for(db_, rc);
    return *this;
}

Statement& Statement::bind(int index, std::nullptr_t) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK) throw_for(db_, rc);
    return *this;
}

bool Statement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    throw_for(db_, rc);
}

std::int64_t Statement::execute() {
    while (step()) {
    }
    return sqlite3_changes64(db_);
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

StoredValue Statement::stored(int col) const {
    // One call on the statement; the value's own accessors take no lock (the
    // connection is used by one thread at a time).
    sqlite3_value* v = sqlite3_column_value(stmt_, col);
    StoredValue out{.type = static_cast<ValueType>(sqlite3_value_type(v))};
    switch (out.type) {
        case ValueType::Integer: out.integer = sqlite3_value_int64(v); break;
        case ValueType::Real: out.real = sqlite3_value_double(v); break;
        case ValueType::Text:
        case ValueType::Blob:
            if (const void* p = sqlite3_value_blob(v)) {
                out.bytes = {static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(v))};
            }
            break;
        case ValueType::Null: break;
    }
    return out;
}

void Statement::type_error(int col) const {
    const char* name = sqlite3_column_name(stmt_, col);
    throw Error(fmt::format("Invalid column type {} at index: {}, name: {}", type_name(sqlite3_column_type(stmt_, col)),
                            col, name ? name : ""),
                SQLITE_MISMATCH, SQLITE_MISMATCH);
}

std::string Statement::text(int col) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) type_error(col);
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    std::string value(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, col)));
    if (!is_utf8_text(value)) {
        const char* name = sqlite3_column_name(stmt_, col);
        throw Error(fmt::format("Invalid UTF-8 text at index: {}, name: {}", col, name ? name : ""), SQLITE_MISMATCH,
                    SQLITE_MISMATCH);
    }
    return value;
}

std::int64_t Statement::int64(int col) const {
    if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) type_error(col);
    return sqlite3_column_int64(stmt_, col);
}

std::uint64_t Statement::uint64(int col) const {
    const std::int64_t v = int64(col);
    if (v < 0) {
        const char* name = sqlite3_column_name(stmt_, col);
        throw Error(fmt::format("Invalid value {} at index: {}, name: {}, expected an unsigned integer", v, col,
                                name ? name : ""),
                    SQLITE_MISMATCH, SQLITE_MISMATCH);
    }
    return static_cast<std::uint64_t>(v);
}

double Statement::real(int col) const {
    int t = sqlite3_column_type(stmt_, col);
    if (t != SQLITE_FLOAT && t != SQLITE_INTEGER) type_error(col);
    return sqlite3_column_double(stmt_, col);
}

std::optional<std::string> Statement::opt_text(int col) const {
    if (is_null(col)) return std::nullopt;
    return text(col);
}

std::optional<std::int64_t> Statement::opt_int64(int col) const {
    if (is_null(col)) return std::nullopt;
    return int64(col);
}

std::optional<double> Statement::opt_real(int col) const {
    if (is_null(col)) return std::nullopt;
    return real(col);
}

std::string Statement::text_or_empty(int col) const { return opt_text(col).value_or(std::string()); }
std::int64_t Statement::int64_or_zero(int col) const { return opt_int64(col).value_or(0); }
double Statement::real_or_zero(int col) const { return opt_real(col).value_or(0.0); }

double finite_or_zero(double value) { return std::isfinite(value) ? value : 0.0; }

bool is_corruption_code(int code) { return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB; }

}  // namespace util::sqlite
