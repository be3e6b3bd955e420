#pragma once
// A thin SQLite wrapper. Errors are thrown as util::sqlite::Error, whose text
// is SQLite's own message; callers turn them into error texts at their
// boundary (util::capture_errors).
//
// Column getters are strict: text() needs a TEXT value holding valid UTF-8,
// int64() an INTEGER, real() a REAL or INTEGER; NULL or another type fails
// the read. The *_or
// getters read NULL as the empty text or 0.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

struct sqlite3;
struct sqlite3_stmt;

namespace util::sqlite {

class Error : public std::runtime_error {
public:
    Error(std::string message, int code, int extended_code)
        : std::runtime_error(std::move(message)), code_(code), extended_code_(extended_code) {}
    int code() const { return code_; }                    // primary result code (SQLITE_CORRUPT, ...)
    int extended_code() const { return extended_code_; }  // extended result code
private:
    int code_;
    int extended_code_;
};

class Statement;

// SQLite's storage classes, with SQLite's own numbers.
enum class ValueType { Integer = 1, Real = 2, Text = 3, Blob = 4, Null = 5 };

// A column's value as stored, unconverted and unchecked: its storage class
// and the one field that holds it (`bytes` for a TEXT or BLOB, valid until
// the statement steps or resets).
struct StoredValue {
    ValueType type = ValueType::Null;
    std::int64_t integer = 0;
    double real = 0;
    std::string_view bytes;
};

// How a connection opens its file (always read-write).
struct OpenOptions {
    bool create = true;         // a missing file is created empty
    bool uri = false;           // names starting with "file:" are URIs
    bool single_thread = false;  // no per-connection mutex: the caller keeps it on one thread
    bool no_follow = false;      // a path with a symbolic link anywhere on it is refused, not followed
};

class Connection {
public:
    // Opens (creating when missing) a database file in serialized mode.
    static Connection open(const std::filesystem::path& path, bool create = true);
    static Connection open_with(const std::filesystem::path& path, const OpenOptions& options);
    static Connection open_readonly(const std::filesystem::path& path);

    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    // Runs one or more statements separated by semicolons.
    void exec(std::string_view sql);
    Statement prepare(std::string_view sql);
    void busy_timeout(std::chrono::milliseconds timeout);
    // When this connection closes, it never removes the write-ahead log or
    // its index by name (as the last connection to a file otherwise does).
    // For a connection held for a long time: should its file be moved away
    // meanwhile, closing it leaves the side files of the file that now
    // stands at the old path alone.
    void keep_side_files_on_close();
    // Whether the file this connection opened no longer stands at the path
    // it was opened by: moved, renamed or deleted since, another file in its
    // place. SQLite compares the file it holds open with the one found at
    // the path now. A file that cannot be asked counts as moved.
    bool file_moved() const;

    std::int64_t last_insert_rowid() const;
    std::int64_t changes() const;
    sqlite3* raw() const { return db_; }

    // Throws the connection's current error.
    [[noreturn]] void fail(int rc) const;

private:
    explicit Connection(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

class Statement {
public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters are numbered from 1 (?1, ?2, ...).
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, std::uint64_t value);  // fails when above the signed 64-bit range
    Statement& bind(int index, double value);
    Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Statement& bind(int index, std::string_view value);
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, std::nullptr_t);
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        return value ? bind(index, *value) : bind(index, nullptr);
    }

    // Binds ?1..?n in order.
    template <class... A>
    Statement& bind_all(const A&... args) {
        int i = 0;
        (bind(++i, args), ...);
        return *this;
    }

    // Advances; true when a row is available, false when done.
    bool step();
    // Runs to completion; gives the number of changed rows.
    std::int64_t execute();
    void reset();

    int column_count() const;
    bool is_null(int col) const;
    // The value as stored, whatever its type.
    StoredValue stored(int col) const;
    std::string text(int col) const;
    std::int64_t int64(int col) const;
    // An INTEGER that is not negative.
    std::uint64_t uint64(int col) const;
    double real(int col) const;
    std::optional<std::string> opt_text(int col) const;
    std::optional<std::int64_t> opt_int64(int col) const;
    std::optional<double> opt_real(int col) const;
    std::string text_or_empty(int col) const;
    std::int64_t int64_or_zero(int col) const;
    double real_or_zero(int col) const;

private:
    friend class Connection;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    [[noreturn]] void type_error(int col) const;
    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

// Runs `f` (no result) inside a savepoint on `db`: its writes become one
// unit, kept when `f` returns and rolled back when it throws (the exception
// goes on). Works inside and outside a transaction.
template <class F>
void in_savepoint(Connection& db, F&& f) {
    db.exec("SAVEPOINT pellmarsh_unit");
    try {
        std::forward<F>(f)();
    } catch (...) {
        try {
            db.exec("ROLLBACK TO pellmarsh_unit; RELEASE pellmarsh_unit");
        } catch (const Error&) {
            // The connection may have ended the transaction already.
        }
        throw;
    }
    db.exec("RELEASE pellmarsh_unit");
}

// A float for a NOT NULL REAL column: NaN would be stored as NULL and fail
// the write, an infinity is no figure either; both become 0.
double finite_or_zero(double value);

// True when an error text names database corruption.
bool is_corruption_code(int code);

}  // namespace util::sqlite
