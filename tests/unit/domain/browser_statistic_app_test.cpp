#include <gtest/gtest.h>

#include "domain/browser_statistic_app.hpp"

namespace {

namespace bsa = domain::browser_statistic_app;

struct KeyCase {
    std::string app;
    std::string title;
    std::optional<std::string> url;
    std::string want;
};

TEST(StatisticAppKey, Table) {
    const KeyCase cases[] = {
        // The address.
        {"Google Chrome", "Inbox", "https://me:pw@WWW.Example.COM:8443/path?q=1", "Chrome+example.com"},
        {"Arc", "", "http://localhost:3000/app", "Arc+localhost"},
        {"Arc", "", "https://app.localhost:5173", "Arc+app.localhost"},
        {"Brave Browser", "", "http://192.168.0.10:8080/", "Brave+192.168.0.10"},
        {"Chrome", "", "  https://Docs.Example.org#top  ", "Chrome+docs.example.org"},
        {"Chrome", "", "https://host.example.com:/x", "Chrome+host.example.com"},
        {"Safari", "", "about:blank", "Safari+blank"},
        {"Safari", "", "about: Reader ?x#y", "Safari+reader"},
        {"Chrome", "", "chrome://settings/privacy", "Chrome+settings"},
        {"Chrome", "", "https://www.", "Chrome+www."},
        // An address that names no host falls back to the title.
        {"Chrome", "Wiki | intranet.example.com", "https://intranet/", "Chrome+intranet.example.com"},
        {"Chrome", "Local file - notes.example.net", "file:///home/a.html", "Chrome+notes.example.net"},
        {"Chrome", "settings.example.com", "chrome://", "Chrome+settings.example.com"},
        {"Chrome", "Page", "", "Chrome+unknown"},
        {"Chrome", "Page", "https://exa_mple.com/", "Chrome+unknown"},
        // The title.
        {"Safari", "Release notes | docs.example.org - Safari", std::nullopt, "Safari+docs.example.org"},
        {"Firefox", "New Tab \u2014 Firefox", std::nullopt, "Firefox+unknown"},
        {"Firefox", "Python 3.14 docs - Firefox", std::nullopt, "Firefox+unknown"},
        // Firefox's own ending where its windows show it.
        {"Firefox", "Pull request 12 | docs.example.com \u2014 Mozilla Firefox", std::nullopt,
         "Firefox+docs.example.com"},
        {"Firefox", "Example Domain - example.com - Mozilla Firefox", std::nullopt, "Firefox+example.com"},
        {"Firefox", "Mozilla Firefox", std::nullopt, "Firefox+unknown"},
        {"Firefox", "New Tab \u2014 Mozilla Firefox \u2014 Mozilla Firefox", std::nullopt, "Firefox+unknown"},
        {"Chrome", "github.com - Google Chrome - Google Chrome", std::nullopt, "Chrome+github.com"},
        {"Microsoft Edge", "Outlook.Office.com \u2014 Microsoft Edge", std::nullopt, "Edge+outlook.office.com"},
        {"Chrome", "Preview (https://dev.example.com:8080/app) - Google Chrome", std::nullopt,
         "Chrome+dev.example.com:8080"},
        {"Chrome", "see [http:////Host.Example.com/x]", std::nullopt, "Chrome+host.example.com"},
        {"Chrome", "mail|https://bob@Mail.Example.com/inbox", std::nullopt, "Chrome+mail.example.com"},
        {"Chrome", "ftp://files.example.com", std::nullopt, "Chrome+unknown"},
        {"Chrome", "https://nodot/ | site.example.com", std::nullopt, "Chrome+site.example.com"},
        {"Chrome", "a.com | b - c.org", std::nullopt, "Chrome+c.org"},
        {"Chrome", "a.com | b.com", std::nullopt, "Chrome+b.com"},
        {"Opera", "Docs \u2013 example.org", std::nullopt, "Opera+example.org"},
        {"Opera", "example.org \u2014 Guide", std::nullopt, "Opera+example.org"},
        // Each separator splits the whole title: a piece holding another separator is no host.
        {"Opera", "Docs \u2013 example.org \u2014 Guide", std::nullopt, "Opera+unknown"},
        {"Vivaldi", "  WWW.News.example  ", std::nullopt, "Vivaldi+news.example"},
        {"Orion", "", std::nullopt, "Orion+unknown"},
        // Which applications are browsers, and their display names.
        {"  SAFARI ", "github.com", std::nullopt, "Safari+github.com"},
        {"brave", "x.io", std::nullopt, "Brave+x.io"},
        {"SigmaOS", "x.io", std::nullopt, "SigmaOS+x.io"},
        {"duckduckgo", "x.io", std::nullopt, "DuckDuckGo+x.io"},
        {"Chromium", "x.io", std::nullopt, "Chromium+x.io"},
        {"Notes", "github.com", "https://github.com", "Notes"},
        {"  Notes ", "x.io", std::nullopt, "  Notes "},
        {"Google Chrome Canary", "x.io", std::nullopt, "Google Chrome Canary"},
        {"", "x.io", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bsa::statistic_app_key(c.app, c.title, c.url), c.want)
            << "app '" << c.app << "' title '" << c.title << "' url '" << c.url.value_or("<none>") << "'";
    }
}

TEST(NormalizeHost, Table) {
    const std::pair<std::string, std::string> cases[] = {
        {" WWW.Example.com ", "example.com"}, {"www.", "www."},           {"www.www.x.com", "www.x.com"},
        {"\u00dc.COM", "\u00dc.com"},          {"wwW.a.b", "a.b"},          {"", ""},
        {"\u2003Site.Org\n", "site.org"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(bsa::normalize_host(in), want) << in;
}

TEST(TokenLooksLikeHost, Table) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"example.com", "example.com"},
        {" Example.COM ", "example.com"},
        {"www.site.io", "site.io"},
        {"ex-ample.co", "ex-ample.co"},
        {"3.14", std::nullopt},
        {"example.", std::nullopt},
        {"a.b", std::nullopt},
        {"a.c0m", std::nullopt},
        {"foo", std::nullopt},
        {"ex_ample.com", std::nullopt},
        {"example.com/x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(bsa::token_looks_like_host(in), want) << in;
}

}  // namespace
