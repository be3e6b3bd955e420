#include "domain/browser_statistic_app.hpp"

#include <utility>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "util/text.hpp"

namespace domain::browser_statistic_app {

namespace {

constexpr std::pair<std::string_view, std::string_view> kBrowsers[] = {
    {"arc", "Arc"},
    {"brave", "Brave"},
    {"brave browser", "Brave"},
    {"opera", "Opera"},
    {"orion", "Orion"},
    {"chrome", "Chrome"},
    {"google chrome", "Chrome"},
    {"safari", "Safari"},
    {"firefox", "Firefox"},
    {"vivaldi", "Vivaldi"},
    {"sigmaos", "SigmaOS"},
    {"chromium", "Chromium"},
    {"duckduckgo", "DuckDuckGo"},
    {"microsoft edge", "Edge"},
};

// "Mozilla Firefox" is how Firefox ends its window titles where a window
// shows its application's name (Linux: "Page — Mozilla Firefox").
constexpr std::string_view kSuffixNames[] = {
    "Google Chrome", "Chrome",  "Chromium", "Safari",  "Firefox",    "Arc",            "Brave",
    "Opera",         "Vivaldi", "Orion",    "SigmaOS", "DuckDuckGo", "Microsoft Edge", "Mozilla Firefox"};

constexpr std::string_view kSuffixSeparators[] = {" - ", " \u2014 "};
constexpr std::string_view kTitleSeparators[] = {" | ", " \u2014 ", " \u2013 ", " - "};

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || (c >= '0' && c <= '9'); }

bool only_host_chars(std::string_view s, bool allow_colon) {
    for (char c : s) {
        if (!(is_ascii_alnum(c) || c == '-' || c == '.' || (allow_colon && c == ':'))) return false;
    }
    return true;
}

bool is_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Position of the first character that is one of `stops` or Unicode white
// space; the end when there is none.
std::size_t find_stop(std::string_view s, std::string_view stops) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto byte = static_cast<unsigned char>(s[i]);
        if (byte < 0x80) {
            if (stops.find(s[i]) != std::string_view::npos || u_isUWhiteSpace(byte)) return i;
            ++i;
            continue;
        }
        std::int32_t pos = static_cast<std::int32_t>(i);
        UChar32 cp = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), pos, static_cast<std::int32_t>(s.size()), cp);
        if (cp >= 0 && u_isUWhiteSpace(cp)) return i;
        i = static_cast<std::size_t>(pos);
    }
    return s.size();
}

// Position just after the last character before `end` that is one of `stops`
// or Unicode white space; 0 when there is none.
std::size_t after_last_stop(std::string_view s, std::size_t end, std::string_view stops) {
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < end) {
        std::int32_t pos = static_cast<std::int32_t>(i);
        UChar32 cp = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(s.data()), pos, static_cast<std::int32_t>(s.size()), cp);
        const bool stop = (cp >= 0 && cp < 0x80 && stops.find(static_cast<char>(cp)) != std::string_view::npos) ||
                          (cp >= 0 && u_isUWhiteSpace(cp));
        i = static_cast<std::size_t>(pos);
        if (stop) start = i;
    }
    return start;
}

std::string_view after_last_at(std::string_view s) {
    const auto at = s.rfind('@');
    return at == std::string_view::npos ? s : s.substr(at + 1);
}

std::optional<std::string> host_from_url(std::string_view raw) {
    const std::string url = util::text::trim(raw);
    std::string_view u = url;
    for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
        if (!u.starts_with(scheme)) continue;
        std::string_view rest = u.substr(scheme.size());
        const std::string trimmed = util::text::trim(rest.substr(0, find_stop(rest, "/?#")));
        std::string_view host = after_last_at(trimmed);
        const auto colon = host.rfind(':');
        if (colon != std::string_view::npos && colon != 0 && is_digits(host.substr(colon + 1))) {
            host = host.substr(0, colon);
        }
        const bool accepted = host == "localhost" || host.ends_with(".localhost") ||
                              (host.find('.') != std::string_view::npos && only_host_chars(host, false));
        if (!accepted) return std::nullopt;
        return normalize_host(host);
    }
    if (u.starts_with("chrome://")) {
        std::string_view rest = u.substr(9);
        const std::string page = util::text::trim(rest.substr(0, rest.find('/')));
        if (page.empty()) return std::nullopt;
        return normalize_host(page);
    }
    if (u.starts_with("about:")) {
        std::string_view rest = u.substr(6);
        const std::string page = util::text::trim(rest.substr(0, rest.find_first_of("?#")));
        if (page.empty()) return std::nullopt;
        return normalize_host(page);
    }
    return std::nullopt;
}

std::string strip_browser_suffixes(std::string_view title) {
    std::string t = util::text::trim(title);
    for (bool cut = true; cut;) {
        cut = false;
        for (std::string_view sep : kSuffixSeparators) {
            for (std::string_view name : kSuffixNames) {
                std::string_view view = t;
                if (view.size() < sep.size() + name.size() || !view.ends_with(name) ||
                    !view.substr(0, view.size() - name.size()).ends_with(sep)) {
                    continue;
                }
                t = util::text::trim(view.substr(0, view.size() - sep.size() - name.size()));
                cut = true;
            }
        }
    }
    return t;
}

// An address written in the title, such as "Preview (https://host:8080/x)".
std::optional<std::string> host_from_address_in_title(std::string_view title) {
    const auto scheme_end = title.find("://");
    if (scheme_end == std::string_view::npos) return std::nullopt;
    std::string_view token = title.substr(after_last_stop(title, scheme_end, "([|"));
    std::string_view rest;
    if (token.starts_with("https://")) {
        rest = token.substr(8);
    } else if (token.starts_with("http://")) {
        rest = token.substr(7);
    } else {
        return std::nullopt;
    }
    if (rest.starts_with("//")) rest.remove_prefix(2);
    const std::string trimmed = util::text::trim(rest.substr(0, find_stop(rest, "/?#)|")));
    std::string_view authority = after_last_at(trimmed);
    if (authority.find('.') == std::string_view::npos || !only_host_chars(authority, true)) return std::nullopt;
    return normalize_host(authority);
}

std::optional<std::string> host_from_title_pieces(const std::string& title) {
    std::optional<std::string> candidate;
    for (std::string_view sep : kTitleSeparators) {
        std::size_t start = 0;
        for (;;) {
            const auto pos = title.find(sep, start);
            const std::string_view piece =
                std::string_view(title).substr(start, pos == std::string::npos ? std::string::npos : pos - start);
            if (auto host = token_looks_like_host(piece)) candidate = std::move(host);
            if (pos == std::string::npos) break;
            start = pos + sep.size();
        }
    }
    return candidate;
}

std::string host_from_title(std::string_view raw_title) {
    const std::string title = strip_browser_suffixes(raw_title);
    if (auto host = host_from_address_in_title(title)) return *host;
    if (auto host = host_from_title_pieces(title)) return *host;
    if (auto host = token_looks_like_host(title)) return *host;
    return "unknown";
}

}  // namespace

std::optional<std::string_view> browser_display_name(std::string_view app) {
    const std::string key = util::text::to_lower(util::text::trim(app));
    for (const auto& [name, display] : kBrowsers) {
        if (name == key) return display;
    }
    return std::nullopt;
}

std::string normalize_host(std::string_view text) {
    std::string host = util::text::ascii_lower(util::text::trim(text));
    if (host.starts_with("www.") && host != "www.") host.erase(0, 4);
    return host;
}

std::optional<std::string> token_looks_like_host(std::string_view piece) {
    const std::string t = util::text::trim(piece);
    if (t.empty() || t.find('.') == std::string::npos || !only_host_chars(t, false)) return std::nullopt;
    const std::string_view last = std::string_view(t).substr(t.rfind('.') + 1);
    if (last.size() < 2) return std::nullopt;
    for (char c : last) {
        if (!is_ascii_alpha(c)) return std::nullopt;
    }
    return normalize_host(t);
}

std::string statistic_app_key(std::string_view app, std::string_view window_title,
                              const std::optional<std::string>& url) {
    const auto display = browser_display_name(app);
    if (!display) return std::string(app);
    std::optional<std::string> host;
    if (url) host = host_from_url(*url);
    const std::string site = host ? *host : host_from_title(window_title);
    std::string key(*display);
    key += '+';
    key += site;
    return key;
}

}  // namespace domain::browser_statistic_app
