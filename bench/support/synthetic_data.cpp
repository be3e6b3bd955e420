#include "support/synthetic_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "storage/activity_repo.hpp"
#include "storage/schema.hpp"
#include "util/json.hpp"
#include "util/sqlite.hpp"
#include "util/text.hpp"

namespace bench_support {
namespace {

namespace fs = std::filesystem;
using util::time::Date;
using util::time::Instant;
using util::time::ZonedTime;

// Bump when the generated content changes, so that stale caches are rebuilt.
constexpr int kGeneratorVersion = 5;

// ---------------------------------------------------------------------------
// Random numbers: splitmix64, small and deterministic across platforms.

class Rng {
public:
    explicit Rng(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double uniform() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
    std::int64_t range(std::int64_t lo, std::int64_t hi) {  // inclusive
        return lo + static_cast<std::int64_t>(next() % static_cast<std::uint64_t>(hi - lo + 1));
    }
    double between(double lo, double hi) { return lo + (hi - lo) * uniform(); }
    bool chance(double p) { return uniform() < p; }
    double normal() {
        double u1 = std::max(uniform(), 1e-12), u2 = uniform();
        return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    }
    double lognormal(double median, double sigma) { return median * std::exp(sigma * normal()); }
    template <class C>
    const auto& pick(const C& c) {
        return c[static_cast<std::size_t>(next() % c.size())];
    }

private:
    std::uint64_t state_;
};

// ---------------------------------------------------------------------------
// Vocabulary for screen text.

std::vector<std::string_view> split(std::string_view s, char sep = ' ') {
    std::vector<std::string_view> out;
    while (!s.empty()) {
        auto pos = s.find(sep);
        if (pos != 0) out.push_back(s.substr(0, pos));
        if (pos == std::string_view::npos) break;
        s.remove_prefix(pos + 1);
    }
    return out;
}

const std::vector<std::string_view>& prose_words() {
    static const auto words = split(
        "the of and to in is for that with on as it this be by are from at or have an we will can not your "
        "all more about which when there their has been would one our what if they out so up new time only "
        "other some could these two may first then do any like my now over such after also most made should "
        "where between through each because before during without under while since against within across "
        "project report meeting results review analysis design system data model team budget plan schedule "
        "customer feedback release version feature issue request update change status progress summary draft "
        "deadline quarter revenue growth target metric performance test build deploy server client network "
        "research paper chapter section figure table method approach evaluation experiment baseline dataset "
        "question answer problem solution idea proposal agreement contract invoice payment order delivery "
        "week month year today tomorrow morning afternoon please thanks regards best hello hi team everyone "
        "attached document file link page note comment reply forward share access account settings profile");
    return words;
}

const std::vector<std::string_view>& german_words() {
    static const auto words = split(
        "für über Änderungen Größe Übersicht schön Grüße Besprechung nächste Woche Prüfung Lösung Ergebnis "
        "Straße müssen können Zusammenfassung Bericht Gespräch Rückmeldung");
    return words;
}

const std::vector<std::string_view>& identifiers() {
    static const auto words = split(
        "config parser buffer result value index count request response handler session token cache entry "
        "items users path options state context error status offset length payload record stream writer "
        "reader connection query row column window event sample bucket report timer clock queue worker");
    return words;
}

const std::vector<std::string_view>& names() {
    static const auto words = split("Anna Ben Clara David Emma Felix Greta Hannah Jonas Lena Max Nora Paul Sofia Tom");
    return words;
}

// Appends `n` random prose words, capitalised and punctuated as sentences.
void append_sentence(std::string& out, Rng& rng, int n, bool german) {
    for (int i = 0; i < n; ++i) {
        std::string_view w = german && rng.chance(0.15) ? rng.pick(german_words()) : rng.pick(prose_words());
        if (i == 0) {
            out += static_cast<char>(std::toupper(static_cast<unsigned char>(w[0])));
            out.append(w.substr(1));
        } else {
            out += ' ';
            out += w;
        }
    }
    out += rng.chance(0.1) ? "?" : ".";
}

enum class Kind { Code, Terminal, Doc, Mail, Web, Chat, Sheet, Media, Video, News };

std::string make_screen_text(Kind kind, Rng& rng, bool german, std::size_t target) {
    std::string out;
    out.reserve(target + 200);
    const auto& ids = identifiers();
    while (out.size() < target) {
        switch (kind) {
            case Kind::Code: {
                std::string ind(static_cast<std::size_t>(rng.range(0, 3) * 4), ' ');
                switch (rng.range(0, 6)) {
                    case 0: out += fmt::format("{}const auto {} = {}({}, {});\n", ind, rng.pick(ids), rng.pick(ids), rng.pick(ids), rng.range(0, 512)); break;
                    case 1: out += fmt::format("{}if ({}.empty()) return {};\n", ind, rng.pick(ids), rng.pick(ids)); break;
                    case 2: out += fmt::format("{}for (const auto& {} : {}s) {{\n", ind, rng.pick(ids), rng.pick(ids)); break;
                    case 3: out += ind + "// "; append_sentence(out, rng, static_cast<int>(rng.range(4, 10)), false); out += '\n'; break;
                    case 4: out += fmt::format("{}return {}.{}();\n", ind, rng.pick(ids), rng.pick(ids)); break;
                    case 5: out += fmt::format("#include \"{}/{}.hpp\"\n", rng.pick(ids), rng.pick(ids)); break;
                    default: out += ind + "}\n"; break;
                }
                if (rng.chance(0.03)) out += fmt::format("{:>4} ", rng.range(1, 900));  // line numbers in the margin
                break;
            }
            case Kind::Terminal:
                if (rng.chance(0.3)) {
                    out += fmt::format("$ {} {}\n", rng.pick(split("make git ls cargo cmake ctest python3 grep")),
                                       rng.pick(ids));
                } else {
                    out += fmt::format("[{:>3}%] Building CXX object src/{}/{}.cpp.o\n", rng.range(1, 100),
                                       rng.pick(ids), rng.pick(ids));
                }
                break;
            case Kind::Chat:
                out += fmt::format("{}  {:02}:{:02}\n", rng.pick(names()), rng.range(8, 19), rng.range(0, 59));
                append_sentence(out, rng, static_cast<int>(rng.range(3, 16)), german);
                if (rng.chance(0.05)) out += " \xF0\x9F\x91\x8D";  // thumbs up
                out += '\n';
                break;
            case Kind::Sheet:
                for (int c = 0; c < 7; ++c) out += fmt::format("{:.2f}\t", rng.between(-5000, 90000));
                out += '\n';
                break;
            case Kind::Media:
            case Kind::Video:
                out += fmt::format("{}:{:02} / {}:{:02}  ", rng.range(0, 59), rng.range(0, 59), rng.range(1, 90),
                                   rng.range(0, 59));
                append_sentence(out, rng, static_cast<int>(rng.range(2, 8)), german);
                out += fmt::format("  {}K views\n", rng.range(1, 999));
                break;
            case Kind::Mail:
                if (rng.chance(0.2)) out += fmt::format("From: {} <{}@example.com>\n", rng.pick(names()), rng.pick(ids));
                append_sentence(out, rng, static_cast<int>(rng.range(6, 22)), german);
                out += rng.chance(0.3) ? "\n\n" : " ";
                break;
            case Kind::Doc:
            case Kind::Web:
            case Kind::News:
                if (rng.chance(0.08)) {
                    out += "\n## ";
                    append_sentence(out, rng, static_cast<int>(rng.range(2, 5)), german);
                    out += "\n";
                }
                append_sentence(out, rng, static_cast<int>(rng.range(6, 24)), german);
                out += rng.chance(0.25) ? "\n" : " ";
                break;
        }
    }
    return out;
}

// ---------------------------------------------------------------------------
// Windows the synthetic user works in.

struct AppDef {
    std::string_view app;
    std::string_view host;  // for browsers
    Kind kind;
    std::string_view category;
    int score_lo, score_hi;
    double weight;
};

const std::vector<AppDef>& apps() {
    static const std::vector<AppDef> defs = {
        {"Code", "", Kind::Code, "relevant", 75, 98, 24},
        {"Terminal", "", Kind::Terminal, "relevant", 70, 95, 10},
        {"Firefox", "github.com", Kind::Web, "relevant", 65, 95, 8},
        {"Firefox", "docs.python.org", Kind::Doc, "relevant", 70, 95, 3},
        {"Firefox", "en.cppreference.com", Kind::Doc, "relevant", 70, 95, 3},
        {"Safari", "stackoverflow.com", Kind::Web, "relevant", 60, 90, 4},
        {"Safari", "arxiv.org", Kind::Doc, "relevant", 60, 92, 2},
        {"Writer", "", Kind::Doc, "relevant", 70, 96, 7},
        {"Mail", "", Kind::Mail, "unclear", 35, 70, 7},
        {"Team Chat", "", Kind::Chat, "unclear", 30, 75, 8},
        {"Sheets", "", Kind::Sheet, "relevant", 65, 92, 4},
        {"Preview", "", Kind::Doc, "relevant", 55, 90, 3},
        {"Music", "", Kind::Media, "unclear", 0, 0, 2},
        {"Firefox", "www.youtube.com", Kind::Video, "not_relevant", 3, 30, 5},
        {"Safari", "news.ycombinator.com", Kind::News, "not_relevant", 10, 45, 4},
        {"Firefox", "www.reddit.com", Kind::News, "not_relevant", 5, 35, 3},
        {"Safari", "www.spiegel.de", Kind::News, "not_relevant", 5, 30, 2},
    };
    return defs;
}

std::string_view label_for(Kind kind, Rng& rng) {
    static const std::map<Kind, std::vector<std::string_view>> labels = {
        {Kind::Code, {"Writing C++ code", "Fixing failing tests", "Refactoring the parser", "Reviewing a diff"}},
        {Kind::Terminal, {"Running the build", "Debugging in the shell", "Running tests"}},
        {Kind::Doc, {"Reading documentation", "Writing the report", "Editing the thesis chapter", "Reading a paper"}},
        {Kind::Web, {"Reviewing a pull request", "Searching for an error", "Reading an answer"}},
        {Kind::Mail, {"Answering email", "Reading the inbox", "Writing to the team"}},
        {Kind::Chat, {"Team chat", "Discussing the release", "Planning with colleagues"}},
        {Kind::Sheet, {"Editing the budget sheet", "Checking figures"}},
        {Kind::Media, {"Listening to music"}},
        {Kind::Video, {"Watching videos", "Watching a talk"}},
        {Kind::News, {"Browsing news", "Reading forum threads"}},
    };
    return rng.pick(labels.at(kind));
}

struct Window {
    std::string app;      // application name of a capture
    std::string app_key;  // key of the window row (a browser joined with the site)
    std::string title;
    std::string label;    // may be empty
    std::string category;
    int score_lo = 0, score_hi = 0;
    Kind kind = Kind::Doc;
    std::string text;     // the screen text the captures of this window show
};

std::vector<Window> make_windows(std::int64_t count, Rng& rng) {
    double total_weight = 0;
    for (const auto& a : apps()) total_weight += a.weight;
    const auto& ids = identifiers();
    std::vector<Window> out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        double w = rng.uniform() * total_weight;
        const AppDef* def = &apps().back();
        for (const auto& a : apps()) {
            if ((w -= a.weight) < 0) {
                def = &a;
                break;
            }
        }
        Window win;
        win.app = std::string(def->app);
        win.app_key = def->host.empty() ? win.app : fmt::format("{} ({})", def->app, def->host);
        win.kind = def->kind;
        win.category = std::string(def->category);
        win.score_lo = def->score_lo;
        win.score_hi = def->score_hi;
        switch (def->kind) {
            case Kind::Code:
                win.title = fmt::format("{}_{}.cpp — pellet-{}", rng.pick(ids), rng.pick(ids), i % 37);
                break;
            case Kind::Terminal:
                win.title = fmt::format("dev@workstation: ~/src/{}-{} — zsh — 120×40", rng.pick(ids), i % 53);
                break;
            case Kind::Mail:
                win.title = fmt::format("Re: {} {} ({})", rng.pick(prose_words()), rng.pick(prose_words()), i);
                break;
            case Kind::Chat: win.title = fmt::format("#{}-{} | Team Chat", rng.pick(ids), i % 41); break;
            default: {
                std::string head;
                append_sentence(head, rng, static_cast<int>(rng.range(2, 7)), rng.chance(0.2));
                head.pop_back();
                win.title = def->host.empty() ? fmt::format("{} {}", head, i) : fmt::format("{} - {}", head, def->host);
                break;
            }
        }
        win.label = rng.chance(0.08) ? std::string(rng.chance(0.5) ? "" : "  ") : std::string(label_for(def->kind, rng));
        bool german = rng.chance(0.3);
        win.text = make_screen_text(def->kind, rng, german, static_cast<std::size_t>(rng.range(1300, 2600)));
        out.push_back(std::move(win));
    }
    return out;
}

// ---------------------------------------------------------------------------
// Local calendar helpers.

Instant local_instant(const Date& day, std::int64_t seconds_of_day) {
    auto days = util::time::days_from_civil(day) + seconds_of_day / 86400;
    auto rem = seconds_of_day % 86400;
    util::time::LocalDateTime l{util::time::civil_from_days(days), static_cast<unsigned>(rem / 3600),
                                static_cast<unsigned>(rem / 60 % 60), static_cast<unsigned>(rem % 60), 0};
    auto found = util::time::from_local(l);
    if (found.empty()) {  // inside a daylight-saving gap: one hour later exists
        l.hour += 1;
        found = util::time::from_local(l);
        if (found.empty()) throw std::runtime_error("no local instant");
    }
    return found.front().instant;
}

std::string rfc(Instant t, int digits = 0) { return util::time::to_rfc3339(util::time::to_local(t), digits); }

// The local 5-minute slot holding `t`.
Instant floor_to_slot(Instant t) {
    int off = util::time::local_offset_at(t);
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count() + off;
    secs -= ((secs % 300) + 300) % 300;
    return Instant(std::chrono::seconds(secs - off));
}

struct Session {
    Instant start, end;
    const char* source;
};

struct DayPlan {
    Date date;
    std::vector<Session> sessions;
    double tracked = 0;  // seconds
};

std::vector<DayPlan> plan_days(const SyntheticSpec& spec, Rng& rng) {
    std::vector<DayPlan> days;
    double planned_slots = 0;
    std::vector<double> hours;
    for (int d = 0; d < spec.days; ++d) {
        Date date = util::time::add_days(spec.first_day, d);
        bool weekend = util::time::weekday_from_monday(date) >= 5;
        double h = 0;
        if (!weekend && !rng.chance(0.07)) h = std::clamp(9.3 + rng.normal(), 5.0, 12.5);
        if (weekend && rng.chance(0.22)) h = rng.between(1.5, 4.5);
        hours.push_back(h);
        planned_slots += h * 12;
        days.push_back(DayPlan{date, {}, 0});
    }
    // Stretch the days so that the buckets come out near the asked number.
    const double stretch = planned_slots > 0 ? static_cast<double>(spec.buckets) / planned_slots : 0;
    for (std::size_t d = 0; d < days.size(); ++d) {
        double secs = std::min(hours[d] * stretch, 16.0) * 3600;
        if (secs < 600) continue;
        bool weekend = util::time::weekday_from_monday(days[d].date) >= 5;
        std::int64_t start = weekend ? 36000 + rng.range(0, 14400) : 28800 - 1800 + rng.range(0, 5400);
        double morning = secs * rng.between(0.38, 0.5);
        std::int64_t lunch = rng.range(1800, 4500);
        std::vector<std::pair<std::int64_t, std::int64_t>> spans;
        spans.emplace_back(start, start + static_cast<std::int64_t>(morning));
        std::int64_t afternoon_start = spans.back().second + lunch;
        std::int64_t afternoon = static_cast<std::int64_t>(secs - morning);
        if (rng.chance(0.3) && afternoon > 7200) {  // a break in the afternoon
            std::int64_t first = afternoon / 2;
            spans.emplace_back(afternoon_start, afternoon_start + first);
            afternoon_start += first + rng.range(600, 2400);
            afternoon -= first;
        }
        spans.emplace_back(afternoon_start, std::min<std::int64_t>(afternoon_start + afternoon, 86399));
        for (std::size_t i = 0; i < spans.size(); ++i) {
            if (spans[i].second <= spans[i].first) continue;
            Session s{local_instant(days[d].date, spans[i].first), local_instant(days[d].date, spans[i].second),
                      i == 0 ? "startup_restore" : "tray"};
            days[d].tracked += std::chrono::duration<double>(s.end - s.start).count();
            days[d].sessions.push_back(s);
        }
    }
    return days;
}

// ---------------------------------------------------------------------------
// The pass over the year. The database and the capture log are written from
// the same deterministic pass, so that both agree.

struct Capture {
    Instant time;
    const Window* window = nullptr;
    std::size_t window_index = 0;
    std::string timestamp;
    std::string goal;
    std::string preview;
    std::int64_t ocr_char_count = 0;
    std::string screenshot_path;
    std::int64_t score = 0;
    std::string category;
    std::string reason;
    std::string raw_json;
    std::int64_t pipeline_ms = 0;
    std::string human_signal;
    std::int64_t human_confidence = 0;
    std::string label;
};

// Each sink draws from a random stream of its own, so that the captures of
// the pass are the same whichever sink receives them.
class Sink {
public:
    virtual ~Sink() = default;
    virtual void day(const DayPlan&) {}
    virtual void capture(const Capture&) {}
    virtual void finish(const std::vector<Window>&, const std::vector<DayPlan>&) {}
};

const std::vector<std::string_view>& human_signals() {
    static const auto signals = split("typing reading scrolling idle watching");
    return signals;
}

const char* kGoals[] = {"Focused work and study", "Finish the quarterly report", "Ship release 2.4 of the app",
                        "Write the thesis chapter on evaluation"};

std::string reason_for(const std::string& category, const Window& w) {
    if (category == "relevant") return fmt::format("The screen shows {} work in {} that serves the goal.", w.label.empty() ? "focused" : w.label, w.app);
    if (category == "not_relevant") return fmt::format("{} content in {} is unrelated to the goal.", w.label.empty() ? "Leisure" : w.label, w.app);
    return fmt::format("It is unclear whether {} in {} serves the goal.", w.label.empty() ? "this" : w.label, w.app);
}

// The tracked Wednesday nearest the middle of the year (else the tracked day
// nearest it).
Date pick_typical_day(const std::vector<DayPlan>& days) {
    const std::size_t mid = days.size() / 2;
    std::optional<std::size_t> best;
    auto distance = [mid](std::size_t i) { return i > mid ? i - mid : mid - i; };
    for (int pass = 0; pass < 2 && !best; ++pass) {
        for (std::size_t i = 0; i < days.size(); ++i) {
            if (days[i].tracked <= 0) continue;
            if (pass == 0 && util::time::weekday_from_monday(days[i].date) != 2) continue;
            if (!best || distance(i) < distance(*best)) best = i;
        }
    }
    return best ? days[*best].date : days[mid].date;
}

Date run_year(const SyntheticSpec& spec, const fs::path& home, Sink& sink) {
    Rng rng(spec.seed);
    auto windows = make_windows(std::max<std::int64_t>(spec.window_rows, 1), rng);
    auto days = plan_days(spec, rng);
    double total_tracked = 0;
    for (const auto& d : days) total_tracked += d.tracked;
    const std::string shots = (home / ".tarnwick" / "screenshots").string();
    const std::int64_t n_windows = static_cast<std::int64_t>(windows.size());
    const std::int64_t hot_pool = std::max<std::int64_t>(1, std::min<std::int64_t>(n_windows, 400));

    // Captures per day in proportion to the tracked time, summing exactly
    // to the asked number (largest remainders first).
    std::vector<std::int64_t> quota(days.size(), 0);
    {
        std::vector<std::pair<double, std::size_t>> remainders;
        std::int64_t assigned = 0;
        for (std::size_t d = 0; d < days.size(); ++d) {
            double want = total_tracked > 0 ? static_cast<double>(spec.captures) * days[d].tracked / total_tracked : 0;
            quota[d] = static_cast<std::int64_t>(std::floor(want));
            assigned += quota[d];
            if (days[d].tracked > 0) remainders.emplace_back(want - std::floor(want), d);
        }
        std::sort(remainders.begin(), remainders.end(), std::greater<>());
        for (std::size_t i = 0; assigned < spec.captures && !remainders.empty(); ++i, ++assigned) {
            ++quota[remainders[i % remainders.size()].second];
        }
    }

    std::size_t current = 0;
    Capture c;
    for (std::size_t d = 0; d < days.size(); ++d) {
        const DayPlan& day = days[d];
        sink.day(day);
        if (day.tracked <= 0) continue;
        const std::int64_t n = quota[d];
        const std::string goal = kGoals[(d * 4 / days.size()) % 4];
        const std::int64_t rotation = static_cast<std::int64_t>(d) * n_windows / std::max<std::int64_t>(1, spec.days);
        std::vector<Instant> times;
        times.reserve(static_cast<std::size_t>(n));
        for (const auto& s : day.sessions) {
            double share = std::chrono::duration<double>(s.end - s.start).count() / day.tracked;
            auto k = static_cast<std::int64_t>(std::llround(share * static_cast<double>(n)));
            auto span = std::chrono::duration_cast<std::chrono::milliseconds>(s.end - s.start).count();
            for (std::int64_t i = 0; i < k && static_cast<std::int64_t>(times.size()) < n; ++i) {
                times.push_back(s.start + std::chrono::milliseconds(rng.range(0, span - 1)));
            }
        }
        const auto& last_session = day.sessions.back();
        const auto last_span = std::chrono::duration_cast<std::chrono::milliseconds>(last_session.end - last_session.start).count();
        while (static_cast<std::int64_t>(times.size()) < n) {
            times.push_back(last_session.start + std::chrono::milliseconds(rng.range(0, std::max<std::int64_t>(last_span - 1, 0))));
        }
        std::sort(times.begin(), times.end());
        for (Instant t : times) {
            if (rng.chance(0.22)) {  // switch to another window; popular ones more often
                auto pick = static_cast<std::int64_t>(static_cast<double>(hot_pool) * std::pow(rng.uniform(), 2.5));
                current = static_cast<std::size_t>((pick + rotation) % n_windows);
            }
            const Window& w = windows[current];
            ZonedTime zt = util::time::to_local(t);
            c.time = t;
            c.window = &w;
            c.window_index = current;
            c.timestamp = util::time::to_rfc3339(zt, 3);
            c.goal = goal;
            // The visible text scrolls a little and the status bar clock moves.
            std::size_t from = static_cast<std::size_t>(rng.range(0, static_cast<std::int64_t>(w.text.size() / 3)));
            while (from > 0 && from < w.text.size() && w.text[from - 1] != '\n' && w.text[from - 1] != ' ') ++from;
            std::string full = fmt::format("{} File Edit View Window Help {}\n", w.app, util::time::format(zt, "%H:%M"));
            full.append(w.text, from);
            auto full_chars = static_cast<std::int64_t>(std::clamp(rng.lognormal(1400, 0.8), 15.0, 12000.0));
            c.preview = util::text::truncate_utf8(full, static_cast<std::size_t>(std::min<std::int64_t>(full_chars, 1000)));
            auto preview_chars = static_cast<std::int64_t>(std::max<std::size_t>(1, util::text::char_count(c.preview)));
            c.ocr_char_count = static_cast<std::int64_t>(c.preview.size()) * full_chars / preview_chars;
            c.screenshot_path = rng.chance(0.9) ? fmt::format("{}/shot-{}.jpg", shots, util::time::format(zt, "%Y%m%d-%H%M%S-%3f")) : "";
            c.category = rng.chance(0.86) ? w.category : (rng.chance(0.7) ? "unclear" : "relevant");
            c.score = w.score_hi == 0 ? 0 : rng.range(w.score_lo, w.score_hi);
            c.reason = reason_for(c.category, w);
            c.human_signal = std::string(rng.pick(human_signals()));
            c.human_confidence = rng.range(40, 95);
            c.pipeline_ms = static_cast<std::int64_t>(std::clamp(rng.lognormal(1600, 0.4), 400.0, 15000.0));
            c.label = w.label;
            util::json::Ordered verdict;
            verdict["category"] = c.category;
            verdict["relevance_score"] = c.score;
            verdict["reason"] = c.reason;
            verdict["activity_label"] = c.label;
            verdict["human_signal"] = c.human_signal;
            verdict["human_confidence"] = c.human_confidence;
            c.raw_json = util::json::dump_compact(verdict);
            sink.capture(c);
        }
    }
    sink.finish(windows, days);
    return pick_typical_day(days);
}

// ---------------------------------------------------------------------------
// The database sink.

class DatabaseSink final : public Sink {
public:
    DatabaseSink(util::sqlite::Connection& db, const SyntheticSpec& spec)
        : rng_(spec.seed ^ 0xD1B54A32D192ED03ull),
          reports_wanted_(spec.reports),
          db_(db),
          capture_(db.prepare(
              "INSERT INTO capture_classifications (timestamp, goal, app, window_title, ocr_preview, ocr_char_count, "
              "screenshot_path, relevance_score, llm_category, llm_reason, llm_raw_json, pipeline_ms, human_signal, "
              "human_confidence, activity_label) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
              "?14, ?15)")),
          bucket_(db.prepare(
              "INSERT OR REPLACE INTO activity_buckets_5m (bucket_start, tracked_seconds, active_seconds, "
              "keyboard_count, mouse_count, mouse_total_distance, keyboard_series_json, mouse_series_json, "
              "bot_risk_score, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")),
          session_(db.prepare("INSERT INTO tracking_sessions (started_at, ended_at, source) VALUES (?1, ?2, ?3)")) {}

    void day(const DayPlan& day) override {
        for (const auto& s : day.sessions) {
            session_.reset();
            session_.bind_all(rfc(s.start, 3), rfc(s.end, 3), s.source);
            session_.execute();
            ++counts.sessions;
            for (Instant slot = floor_to_slot(s.start); slot < s.end; slot += std::chrono::minutes(5)) {
                Instant a = std::max(slot, s.start), b = std::min(slot + std::chrono::minutes(5), s.end);
                write_bucket(slot, std::chrono::duration<double>(b - a).count());
            }
        }
    }

    void capture(const Capture& c) override {
        Rng& rng = rng_;
        capture_.reset();
        capture_.bind_all(c.timestamp, c.goal, c.window->app, c.window->title, c.preview, c.ocr_char_count,
                          c.screenshot_path, c.score, c.category, c.reason, c.raw_json, c.pipeline_ms, c.human_signal,
                          c.human_confidence, c.label);
        capture_.execute();
        ++counts.captures;
        auto& state = windows_[c.window_index];
        if (state.captures > 0) {
            auto gap = std::chrono::duration_cast<std::chrono::seconds>(c.time - state.last).count();
            if (gap < 600) {
                state.active += gap * 4 / 5;
                state.inactive += gap / 5;
                state.keys += rng.range(0, gap * 2);
                state.mouse += rng.range(0, gap);
            }
        }
        state.last = c.time;
        state.timestamp = c.timestamp;
        state.category = c.category;
        state.score = c.score;
        state.reason = c.reason;
        state.trigger = rng.chance(0.7) ? "interval" : "window_change";
        state.status = rng.chance(0.8) ? "analyzed" : "cached";
        ++state.captures;
    }

    void finish(const std::vector<Window>& windows, const std::vector<DayPlan>& days) override {
        Rng& rng = rng_;
        auto row = db_.prepare(
            "INSERT INTO window_activity_state (app, window_title, latest_timestamp, trigger_source, status, "
            "llm_category, relevance_score, llm_reason, activity_label, active_seconds, inactive_seconds, "
            "keyboard_actions, mouse_actions, updated_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14) "
            "ON CONFLICT(app, window_title) DO NOTHING");
        for (const auto& [index, s] : windows_) {
            const Window& w = windows[index];
            row.reset();
            row.bind_all(w.app_key, w.title, s.timestamp, s.trigger, s.status, s.category, s.score, s.reason, w.label,
                         s.active, s.inactive, s.keys, s.mouse, rfc(s.last + std::chrono::seconds(rng.range(1, 40)), 3));
            counts.window_rows += row.execute();
        }
        write_reports(days);
    }

    SyntheticCounts counts;

private:
    struct WindowState {
        Instant last;
        std::string timestamp, category, reason, trigger, status;
        std::int64_t score = 0, active = 0, inactive = 0, keys = 0, mouse = 0, captures = 0;
    };

    void write_bucket(Instant slot, double tracked) {
        Rng& rng = rng_;
        using namespace storage::activity_repo;
        const double activity = rng.chance(0.12) ? rng.between(0, 0.15) : rng.between(0.5, 1.0);
        const double span_ms = tracked * 1000;
        auto n_mouse = static_cast<std::int64_t>(std::min(1500.0, rng.lognormal(70, 0.7) * activity * tracked / 300));
        auto n_keys = static_cast<std::int64_t>(std::min(750.0, rng.lognormal(22, 0.6) * activity * tracked / 300));
        std::vector<double> offsets;
        mouse_.clear();
        keys_.clear();
        double x = rng.between(0, 2560), y = rng.between(0, 1440), total = 0;
        offsets.resize(static_cast<std::size_t>(n_mouse));
        for (auto& o : offsets) o = rng.uniform() * span_ms;
        std::sort(offsets.begin(), offsets.end());
        for (double o : offsets) {
            double dx = rng.normal() * 40, dy = rng.normal() * 25;
            x = std::clamp(x + dx, 0.0, 2560.0);
            y = std::clamp(y + dy, 0.0, 1440.0);
            double dist = std::sqrt(dx * dx + dy * dy);
            total += dist;
            mouse_.push_back({rfc(slot + std::chrono::milliseconds(static_cast<std::int64_t>(o)), 3), x, y, dx, dy, dist});
        }
        total += rng.between(0, 200);  // small movements below the sample threshold
        offsets.resize(static_cast<std::size_t>(n_keys));
        for (auto& o : offsets) o = rng.uniform() * span_ms;
        std::sort(offsets.begin(), offsets.end());
        double previous = -1;
        std::vector<double> deltas;
        for (double o : offsets) {
            std::int64_t delta = previous < 0 ? 0 : static_cast<std::int64_t>(o - previous);
            if (delta > 0) deltas.push_back(static_cast<double>(delta));
            keys_.push_back({rfc(slot + std::chrono::milliseconds(static_cast<std::int64_t>(o)), 3), "*", delta});
            previous = o;
        }
        std::vector<double> distances;
        for (const auto& m : mouse_) distances.push_back(m.distance);
        auto cv = [](const std::vector<double>& v) {
            if (v.size() < 2) return 1.0;
            double mean = 0, var = 0;
            for (double e : v) mean += e;
            mean /= static_cast<double>(v.size());
            if (mean <= 0) return 1.0;
            for (double e : v) var += (e - mean) * (e - mean);
            return std::sqrt(var / static_cast<double>(v.size())) / mean;
        };
        double risk = 0;
        if (keys_.size() > 5 || mouse_.size() >= 10) {
            risk = std::clamp(0.6 * std::clamp(1 - cv(deltas), 0.0, 1.0) + 0.4 * std::clamp(1 - cv(distances), 0.0, 1.0), 0.0, 1.0);
        }
        auto tracked_s = static_cast<std::int64_t>(tracked);
        auto idle_s = static_cast<std::int64_t>(tracked * (1 - activity) * 0.8);
        bucket_.reset();
        bucket_.bind_all(rfc(slot), tracked_s, std::max<std::int64_t>(tracked_s - idle_s, 0),
                         static_cast<std::int64_t>(keys_.size()), static_cast<std::int64_t>(mouse_.size()), total,
                         series_json(keys_), series_json(mouse_), risk,
                         rfc(slot + std::chrono::seconds(static_cast<std::int64_t>(tracked)), 3));
        bucket_.execute();
        ++counts.buckets;
    }

    void write_reports(const std::vector<DayPlan>& days) {
        Rng& rng = rng_;
        const std::int64_t weeks = static_cast<std::int64_t>(days.size()) / 7;
        const std::int64_t weekly = std::min(reports_wanted_ / 8, weeks);
        const std::int64_t daily = reports_wanted_ - weekly;
        auto row = db_.prepare(
            "INSERT OR IGNORE INTO reports (report_type, period_start, period_end, goal, markdown, activities_json, "
            "focus_seconds, active_seconds, model, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)");
        auto write = [&](const char* type, const Date& first, const Date& last, double tracked) {
            std::string md = fmt::format("# {} focus report: {} to {}\n\n## Summary\n\n", type,
                                         util::time::format_date(first), util::time::format_date(last));
            const auto paragraphs = rng.range(4, 9);
            for (std::int64_t p = 0; p < paragraphs; ++p) {
                append_sentence(md, rng, static_cast<int>(rng.range(12, 30)), false);
                md += rng.chance(0.3) ? "\n\n" : " ";
            }
            md += "\n\n## Time allocation\n\n| Activity | Minutes |\n|---|---|\n";
            util::json::Ordered acts = util::json::Ordered::array();
            for (int a = 0; a < 8; ++a) {
                auto label = std::string(label_for(static_cast<Kind>(rng.range(0, 9)), rng));
                auto minutes = rng.range(5, 180);
                md += fmt::format("| {} | {} |\n", label, minutes);
                acts.push_back({{"activity", label}, {"minutes", minutes}, {"related", rng.chance(0.7)}});
            }
            md += "\n## Suggestions\n\n";
            for (int s = 0; s < 3; ++s) {
                md += "- ";
                append_sentence(md, rng, static_cast<int>(rng.range(8, 18)), false);
                md += '\n';
            }
            auto created = local_instant(util::time::add_days(last, 1), 8 * 3600 + rng.range(0, 7200));
            row.reset();
            row.bind_all(type, util::time::format_date(first), util::time::format_date(last), kGoals[0], md,
                         util::json::dump_compact(acts), static_cast<std::int64_t>(tracked * 0.6),
                         static_cast<std::int64_t>(tracked * 0.8), "model-large-2", rfc(created, 3));
            counts.reports += row.execute();
        };
        std::int64_t written = 0;
        for (auto it = days.rbegin(); it != days.rend() && written < daily; ++it) {
            write("daily", it->date, it->date, it->tracked);
            ++written;
        }
        written = 0;
        for (std::size_t i = days.size(); i >= 7 && written < weekly; --i) {
            const Date& first = days[i - 7].date;
            if (util::time::weekday_from_monday(first) != 0) continue;
            double tracked = 0;
            for (std::size_t k = i - 7; k < i; ++k) tracked += days[k].tracked;
            write("weekly", first, days[i - 1].date, tracked);
            ++written;
        }
    }

    Rng rng_;
    std::int64_t reports_wanted_;
    util::sqlite::Connection& db_;
    util::sqlite::Statement capture_, bucket_, session_;
    std::vector<storage::activity_repo::MouseEventSample> mouse_;
    std::vector<storage::activity_repo::KeyboardEventSample> keys_;
    std::map<std::size_t, WindowState> windows_;
};

// ---------------------------------------------------------------------------
// The capture-log sink: one line per capture attempt, as the pipeline appends
// them (skipped and failed attempts included).

class LogSink final : public Sink {
public:
    LogSink(std::ofstream& out, const SyntheticSpec& spec)
        : rng_(spec.seed ^ 0x8CB92BA72F3D8DD7ull), out_(out), prompt_ocr_chars_(spec.prompt_ocr_chars) {}

    void capture(const Capture& c) override {
        Rng& rng = rng_;
        if (rng.chance(0.25)) {  // an attempt answered from the cache or skipped since the last capture
            const char* status = rng.chance(0.7) ? "skipped_cache" : "skipped_debounce";
            Instant at = last_ ? c.time : c.time - std::chrono::seconds(2);
            if (last_ && *last_ < c.time) {
                at = *last_ + std::chrono::duration_cast<Instant::duration>((c.time - *last_) * rng.between(0.3, 0.9));
            }
            write(c, rfc(at, 3), status, "", "", "", rng);
        }
        last_ = c.time;
        const bool failed = rng.chance(0.01);
        const bool offline = !failed && rng.chance(0.01);
        std::string prompt = build_prompt(c);
        if (failed) {
            write(c, c.timestamp, "error", "AI proxy returned HTTP 502: upstream timeout", prompt, "", rng);
        } else if (offline) {
            write(c, c.timestamp, "queued_offline", "", prompt, "", rng);
        } else {
            std::string output = rng.chance(0.2) ? "```json\n" + c.raw_json + "\n```" : c.raw_json;
            write(c, c.timestamp, "success", "", prompt, output, rng);
        }
    }

    std::int64_t lines = 0;

private:
    std::string build_prompt(const Capture& c) const {
        const auto& w = *c.window;
        std::string prompt = fmt::format(
            "You judge whether the user's current screen activity serves their goal.\n"
            "Goal: {}\nApplication: {}\nWindow title: {}\n"
            "Recent activity flow: {}\n"
            "Input in the last minute: keyboard {} actions, mouse {} actions, idle {} s.\n"
            "Screen text (OCR):\n",
            c.goal, w.app, w.title, w.label.empty() ? "(none)" : w.label, c.human_confidence, c.pipeline_ms % 97,
            c.pipeline_ms % 13);
        prompt += util::text::truncate_utf8(c.preview, static_cast<std::size_t>(prompt_ocr_chars_));
        prompt +=
            "\n\nAnswer with one JSON object and nothing else: {\"category\": \"relevant\" | \"not_relevant\" | "
            "\"unclear\", \"relevance_score\": 0-100, \"reason\": short text, \"activity_label\": 2-5 words, "
            "\"human_signal\": text, \"human_confidence\": 0-100}.";
        return prompt;
    }

    void write(const Capture& c, const std::string& ts, const char* status, const char* error,
               const std::string& prompt, const std::string& output, Rng& rng) {
        const bool asked = !prompt.empty();
        const std::uint64_t prompt_tokens = asked ? prompt.size() / 4 : 0;
        const std::uint64_t completion_tokens = asked ? output.size() / 4 + static_cast<std::uint64_t>(rng.range(0, 8)) : 0;
        util::json::Ordered line;
        line["timestamp"] = ts;
        line["status"] = status;
        line["app"] = c.window->app;
        line["screenshot_path"] = c.screenshot_path;
        line["ocr_char_count"] = static_cast<std::uint64_t>(c.ocr_char_count);
        line["estimated_tokens"] = prompt_tokens + completion_tokens;
        line["estimated_cost_usd"] = static_cast<double>(prompt_tokens) * 2e-7 + static_cast<double>(completion_tokens) * 5e-7;
        line["estimated_prompt_tokens"] = prompt_tokens;
        line["estimated_completion_tokens"] = completion_tokens;
        line["provider"] = "grok";
        line["model"] = "model-fast-1";
        line["error"] = error;
        line["llm_input_prompt"] = prompt;
        line["llm_output_raw"] = output;
        out_ << util::json::dump_compact(line) << '\n';
        ++lines;
    }

    Rng rng_;
    std::optional<Instant> last_;
    std::ofstream& out_;
    std::int64_t prompt_ocr_chars_;
};

// ---------------------------------------------------------------------------

std::string counts_json(const SyntheticCounts& c, const Date& typical) {
    util::json::Ordered j;
    j["typical_day"] = util::time::format_date(typical);
    j["captures"] = c.captures;
    j["buckets"] = c.buckets;
    j["sessions"] = c.sessions;
    j["window_rows"] = c.window_rows;
    j["reports"] = c.reports;
    return util::json::dump_pretty(j);
}

SyntheticCounts read_counts(const fs::path& path, Date& typical) {
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = util::json::parse(text);
    if (!parsed) throw std::runtime_error("bad counts file " + path.string());
    const auto& j = *parsed;
    typical = *util::time::parse_date(j.at("typical_day").get<std::string>());
    return SyntheticCounts{j.at("captures").get<std::int64_t>(), j.at("buckets").get<std::int64_t>(),
                           j.at("sessions").get<std::int64_t>(), j.at("window_rows").get<std::int64_t>(),
                           j.at("reports").get<std::int64_t>(), 0};
}

void generate_database(const SyntheticSpec& spec, const fs::path& home, const fs::path& target) {
    fs::path partial = target;
    partial += ".partial";
    fs::remove(partial);
    SyntheticCounts counts;
    Date typical;
    {
        auto db = util::sqlite::Connection::open(partial);
        db.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-262144;");
        auto created = storage::schema::create_all(db);
        if (!created) throw std::runtime_error(created.error());
        db.exec("BEGIN");
        DatabaseSink sink(db, spec);
        typical = run_year(spec, home, sink);
        db.exec("COMMIT");
        db.exec("ANALYZE; PRAGMA journal_mode=WAL;");
        counts = sink.counts;
    }
    std::ofstream(target.parent_path() / "counts.json") << counts_json(counts, typical);
    fs::rename(partial, target);
}

void generate_log(const SyntheticSpec& spec, const fs::path& home, const fs::path& target) {
    fs::path partial = target;
    partial += ".partial";
    std::int64_t lines = 0;
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        LogSink sink(out, spec);
        run_year(spec, home, sink);
        lines = sink.lines;
        out.flush();
        if (!out) throw std::runtime_error("could not write " + partial.string());
    }
    std::ofstream(target.parent_path() / "log_lines.txt") << lines;
    fs::rename(partial, target);
}

double env_double(const char* name, double fallback) {
    const char* v = std::getenv(name);
    if (!v || !*v) return fallback;
    char* end = nullptr;
    double d = std::strtod(v, &end);
    return end && *end == '\0' && d > 0 ? d : fallback;
}

}  // namespace

SyntheticSpec SyntheticSpec::scaled(double scale, std::string time_zone) {
    SyntheticSpec s;
    s.time_zone = std::move(time_zone);
    auto times = [scale](std::int64_t n, std::int64_t floor) {
        return std::max<std::int64_t>(floor, std::llround(static_cast<double>(n) * scale));
    };
    s.days = static_cast<int>(times(s.days, 7));
    s.captures = times(s.captures, 100);
    s.buckets = times(s.buckets, 50);
    s.window_rows = times(s.window_rows, 20);
    s.reports = times(s.reports, 2);
    return s;
}

SyntheticSpec SyntheticSpec::from_environment() {
    const char* tz = std::getenv("PELLMARSH_BENCH_TZ");
    return scaled(env_double("PELLMARSH_BENCH_SCALE", 1.0), tz && *tz ? tz : "Europe/Berlin");
}

std::string SyntheticSpec::cache_key() const {
    std::string zone = time_zone;
    for (char& ch : zone) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return fmt::format("year-v{}-{}-{}-{}d-{}c-{}b-{}w-{}r-{}p-{}", kGeneratorVersion, zone,
                       util::time::format_date(first_day), days, captures, buckets, window_rows, reports,
                       prompt_ocr_chars, seed);
}

std::pair<std::string, std::string> SyntheticData::day_range(const Date& day) {
    return {rfc(local_instant(day, 0)), rfc(local_instant(util::time::add_days(day, 1), 0))};
}

fs::path default_cache_dir() { return PELLMARSH_BENCH_DATA_DIR; }

void use_time_zone(const std::string& time_zone) {
    ::setenv("TZ", time_zone.c_str(), 1);
    ::tzset();
}

SyntheticData ensure_synthetic_data(const SyntheticSpec& spec, bool with_capture_log, const fs::path& cache_dir) {
    use_time_zone(spec.time_zone);
    SyntheticData data;
    data.spec = spec;
    data.home = cache_dir / spec.cache_key() / "home";
    const fs::path folder = data.home / ".tarnwick";
    data.db_path = folder / "tarnwick.db";
    data.capture_log_path = folder / "capture_logs.jsonl";
    fs::create_directories(folder);
    if (!fs::exists(data.db_path)) {
        std::fprintf(stderr, "[bench] generating %s ...\n", data.db_path.c_str());
        auto t0 = std::chrono::steady_clock::now();
        generate_database(spec, data.home, data.db_path);
        std::fprintf(stderr, "[bench] database ready in %.1f s\n",
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    data.counts = read_counts(folder / "counts.json", data.typical_day);
    if (with_capture_log) {
        if (!fs::exists(data.capture_log_path)) {
            std::fprintf(stderr, "[bench] generating %s ...\n", data.capture_log_path.c_str());
            auto t0 = std::chrono::steady_clock::now();
            generate_log(spec, data.home, data.capture_log_path);
            std::fprintf(stderr, "[bench] capture log ready in %.1f s\n",
                         std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
        std::ifstream(folder / "log_lines.txt") >> data.counts.log_lines;
    }
    return data;
}

const SyntheticData& shared_synthetic_data(bool with_capture_log) {
    static SyntheticData data;
    static bool ready = false, has_log = false;
    if (!ready || (with_capture_log && !has_log)) {
        data = ensure_synthetic_data(SyntheticSpec::from_environment(), with_capture_log);
        ready = true;
        has_log = has_log || with_capture_log;
    }
    return data;
}

}  // namespace bench_support
