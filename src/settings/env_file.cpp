#include "settings/env_file.hpp"

#include <cstdlib>
#include <iostream>
#include <system_error>

#include <fmt/format.h>

#include "platform/paths.hpp"
#include "util/fs.hpp"
#include "util/text.hpp"

namespace settings::env_file {
namespace {

bool is_blank_char(char c) { return c == ' ' || c == '\t'; }
bool is_name_start(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || (c >= '0' && c <= '9') || c == '.'; }

// Reads the file's entries one by one. Every error names the line where the
// faulty entry begins and never quotes the file's text.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") pos_ = 3;  // a byte-order mark
    }

    // Parses the next entry into `key` and `value`; false at the end of the text.
    util::Result<bool> next(std::string& key, std::string& value) {
        for (;;) {
            if (pos_ >= s_.size()) return false;
            entry_line_ = line_;
            skip_blanks();
            if (at_line_end()) {
                skip_line_end();
                continue;
            }
            if (s_[pos_] == '#') {
                skip_rest_of_line();
                continue;
            }
            break;
        }
        if (s_.substr(pos_, 6) == "export" && pos_ + 6 < s_.size() && is_blank_char(s_[pos_ + 6])) {
            pos_ += 6;
            skip_blanks();
        }
        const std::size_t key_start = pos_;
        if (pos_ >= s_.size() || !is_name_start(s_[pos_])) return fail("invalid variable name");
        while (pos_ < s_.size() && is_name_char(s_[pos_])) ++pos_;
        key.assign(s_.substr(key_start, pos_ - key_start));
        if (pos_ < s_.size() && s_[pos_] != '=' && !is_blank_char(s_[pos_]) && !at_line_end()) {
            return fail("invalid variable name");
        }
        skip_blanks();
        if (pos_ >= s_.size() || s_[pos_] != '=') return fail("expected \"=\" after the variable name");
        ++pos_;
        skip_blanks();
        value.clear();
        util::Status st = (pos_ < s_.size() && (s_[pos_] == '"' || s_[pos_] == '\'')) ? quoted(value) : unquoted(value);
        if (!st) return util::Error{st.error()};
        if (value.find('\0') != std::string::npos) return fail("the value holds a NUL character");
        return true;
    }

    std::size_t entry_line() const { return entry_line_; }

private:
    util::Error fail(std::string_view reason) const {
        return util::Error{fmt::format("line {}: {}", entry_line_, reason)};
    }

    bool at_line_end() const { return pos_ >= s_.size() || s_[pos_] == '\n' || s_.substr(pos_, 2) == "\r\n"; }

    void skip_blanks() {
        while (pos_ < s_.size() && is_blank_char(s_[pos_])) ++pos_;
    }

    void skip_line_end() {
        if (pos_ < s_.size() && s_[pos_] == '\r') ++pos_;
        if (pos_ < s_.size() && s_[pos_] == '\n') {
            ++pos_;
            ++line_;
        }
    }

    void skip_rest_of_line() {
        while (pos_ < s_.size() && s_[pos_] != '\n') ++pos_;
        skip_line_end();
    }

    util::Status unquoted(std::string& value) {
        std::size_t end = pos_;
        while (end < s_.size() && s_[end] != '\n') ++end;
        std::string_view raw = s_.substr(pos_, end - pos_);
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
        // A "#" after white space starts a comment.
        const bool blank_before = pos_ > 0 && is_blank_char(s_[pos_ - 1]);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '#' && (i == 0 ? blank_before : is_blank_char(raw[i - 1]))) {
                raw = raw.substr(0, i);
                break;
            }
        }
        while (!raw.empty() && is_blank_char(raw.back())) raw.remove_suffix(1);
        value.assign(raw);
        pos_ = end;
        skip_line_end();
        return {};
    }

    util::Status quoted(std::string& value) {
        const char quote = s_[pos_++];
        for (;;) {
            if (pos_ >= s_.size()) return fail("unterminated quoted value");
            char c = s_[pos_++];
            if (c == quote) break;
            if (c == '\n') ++line_;
            if (c == '\\' && quote == '"' && pos_ < s_.size()) {
                char e = s_[pos_];
                switch (e) {
                    case 'n': value += '\n'; ++pos_; continue;
                    case 'r': value += '\r'; ++pos_; continue;
                    case 't': value += '\t'; ++pos_; continue;
                    case '\\':
                    case '"':
                    case '$':
                    case '\'': value += e; ++pos_; continue;
                    default: break;  // any other backslash stands as written
                }
            }
            value += c;
        }
        skip_blanks();
        if (pos_ < s_.size() && s_[pos_] == '#') {
            skip_rest_of_line();
            return {};
        }
        if (!at_line_end()) return fail("unexpected text after the closing quote");
        skip_line_end();
        return {};
    }

    std::string_view s_;
    std::size_t pos_ = 0;
    std::size_t line_ = 1;
    std::size_t entry_line_ = 1;
};

std::optional<std::filesystem::path> parent_of(const std::filesystem::path& p) {
    std::filesystem::path q = p;
    if (!q.has_filename() && q.has_relative_path()) q = q.parent_path();  // "a/b/" names "a/b"
    if (!q.has_relative_path()) return std::nullopt;                      // empty, or a root alone
    return q.parent_path();
}

bool is_existing_regular_file(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

util::Status load(const std::filesystem::path& path) {
    auto text = util::fs::read_file(path);
    if (!text) return util::Error{text.error()};
    // The whole file is read before anything is set: a file with a faulty
    // line applies nothing, so that the next file is not mixed with it.
    struct Entry {
        std::string key, value;
        std::size_t line;
    };
    std::vector<Entry> entries;
    Parser parser(*text);
    for (;;) {
        Entry e;
        auto more = parser.next(e.key, e.value);
        if (!more) return util::Error{more.error()};
        if (!*more) break;
        e.line = parser.entry_line();
        entries.push_back(std::move(e));
    }
    for (const auto& e : entries) {
        if (::setenv(e.key.c_str(), e.value.c_str(), 0) != 0) {
            return util::Error{fmt::format("line {}: {}", e.line, util::fs::os_error_text(errno))};
        }
    }
    return {};
}

std::vector<std::filesystem::path> candidates(const std::optional<std::filesystem::path>& source_dir,
                                              const std::optional<std::filesystem::path>& executable) {
    std::vector<std::filesystem::path> out;
    auto add_folder = [&](const std::filesystem::path& folder) {
        out.push_back(folder / ".env.production");
        out.push_back(folder / ".env");
    };
    if (source_dir) {
        if (auto build = parent_of(*source_dir)) add_folder(*build);
    }
    if (executable) {
        if (auto exe_dir = parent_of(*executable)) {
            add_folder(*exe_dir);
            if (auto above = parent_of(*exe_dir)) add_folder(*above / "Resources");
        }
    }
    return out;
}

std::optional<std::filesystem::path> load_first(const std::vector<std::filesystem::path>& candidates,
                                                std::string_view source_dir, std::ostream& out,
                                                std::ostream& err) {
    for (const auto& path : candidates) {
        if (!is_existing_regular_file(path)) continue;
        auto st = load(path);
        if (st) {
            out << "[Tarnwick] Loaded env file " << util::text::debug_quote(path.native()) << std::endl;
            return path;
        }
        err << "[Tarnwick] Could not load " << util::text::debug_quote(path.native()) << ": " << st.error()
            << std::endl;
    }
    err << "[Tarnwick] No env file found (tried .env / .env.production beside " << source_dir
        << ", executable, and macOS Resources)" << std::endl;
    return std::nullopt;
}

std::optional<std::filesystem::path> load_at_startup() {
    static constexpr std::string_view kSourceDir = PELLMARSH_SOURCE_DIR;
    return load_first(candidates(std::filesystem::path(kSourceDir), platform::executable_path()), kSourceDir,
                      std::cout, std::cerr);
}

}  // namespace settings::env_file
