// The application configuration and the embedded page files.
#include <gtest/gtest.h>

#include <sodium.h>

#include <array>

#include "settings/app_config.hpp"
#include "util/fs.hpp"

namespace {

using settings::app_config::build_context;
using settings::app_config::embedded_content_security_policy;
using settings::app_config::embedded_page_files;

// The Base64 text of a minisign public-key file (152 characters).
constexpr const char* kKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgMTIzNDU2Nzg5MEFCQ0RFRgpSV1F4eHh4eHh4eHh4eHh4eHh4"
    "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4";

TEST(AppConfig, TheContextDeclaresTheHiddenMainWindowAndTheFeed) {
    auto ctx = build_context(embedded_page_files(), embedded_content_security_policy(), "https://releases.example/", "");
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    EXPECT_EQ(ctx->shell.app_name, "Pellmarsh");
    ASSERT_EQ(ctx->shell.windows.size(), 1u);
    const auto& w = ctx->shell.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Pellmarsh Dashboard");
    EXPECT_EQ(w.page, "/index.html");
    EXPECT_EQ(w.width, 1280);
    EXPECT_EQ(w.height, 840);
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.resizable);
    EXPECT_EQ(ctx->updater.endpoints, (std::vector<std::string>{"https://releases.example/release/latest.json"}));
    EXPECT_EQ(ctx->updater.pubkey, "");
    EXPECT_EQ(ctx->shell.content_security_policy, embedded_content_security_policy());
}

// The window opens the embedded page, or in a development build the page
// that `npm run dev` serves.
TEST(AppConfig, TheWindowStartsAtTheEmbeddedPageOrTheDevelopmentServer) {
    const struct {
        bool dev_server;
        std::string origin;
        std::string start;
    } cases[] = {
        {false, "pellmarsh://localhost", "pellmarsh://localhost/index.html"},
        {true, "http://127.0.0.1:37261", "http://127.0.0.1:37261/"},
    };
    for (const auto& c : cases) {
        auto ctx = build_context(embedded_page_files(), "", "https://r.example", "", c.dev_server);
        ASSERT_TRUE(ctx.ok()) << ctx.error();
        EXPECT_EQ(ctx->shell.page_origin, c.origin) << c.dev_server;
        EXPECT_EQ(ctx->shell.page_origin + ctx->shell.windows.at(0).page, c.start) << c.dev_server;
    }
    // The development server listens where the page's configuration puts it.
    const auto vite = util::fs::read_file(std::string(PELLMARSH_SOURCE_DIR) + "/../web/vite.config.ts");
    ASSERT_TRUE(vite.ok()) << vite.error();
    EXPECT_NE(vite->find("host: '127.0.0.1', port: 37261,"), std::string::npos);
}

// The windows' icon is the 32 x 32 bundle icon: a violet rounded square with
// white rings and a white centre dot, transparent outside its corners.
TEST(AppConfig, TheWindowIconIsTheSmallBundleIconAsRawRgba) {
    const platform::TrayImage icon = settings::app_config::embedded_window_icon();
    ASSERT_TRUE(icon.valid());
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    auto pixel = [&](int x, int y) {
        const auto* p = reinterpret_cast<const unsigned char*>(icon.rgba.data()) + (y * 32 + x) * 4;
        return std::array<int, 4>{p[0], p[1], p[2], p[3]};
    };
    EXPECT_EQ(pixel(0, 0)[3], 0) << "outside the rounded corner";
    EXPECT_EQ(pixel(16, 2), (std::array<int, 4>{0x7C, 0x6C, 0xF5, 255})) << "the violet square";
    EXPECT_EQ(pixel(16, 16), (std::array<int, 4>{255, 255, 255, 255})) << "the centre dot";

    auto ctx = build_context(embedded_page_files(), "", "https://r.example", "");
    ASSERT_TRUE(ctx.ok()) << ctx.error();
    EXPECT_EQ(ctx->shell.window_icon.rgba.data(), icon.rgba.data());
}

TEST(AppConfig, MalformedSettingsOrPageFilesFailTheContext) {
    const auto files = embedded_page_files();
    ASSERT_EQ(std::string_view(kKey).size(), 152u);
    EXPECT_TRUE(build_context(files, "", "https://r.example", kKey).ok());
    EXPECT_FALSE(build_context(files, "", "http://r.example", "").ok());
    EXPECT_FALSE(build_context(files, "", "https://", "").ok());
    EXPECT_FALSE(build_context(files, "", "https://r.example", "not a key").ok());
    EXPECT_FALSE(build_context(files, "", "https://r.example", std::string(152, '!')).ok());
    const platform::PageFile only_css[] = {{"/app.css", "text/css", "body{}"}};
    auto missing = build_context(only_css, "", "https://r.example", "");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "the page files have no /index.html");
}

TEST(AppConfig, TheBuildsContextIsMadeOnItsOwnThread) {
    auto ctx = settings::app_config::build_context_on_thread();
    ASSERT_TRUE(ctx.has_value());
    EXPECT_EQ(ctx->updater.endpoints.at(0), std::string(PELLMARSH_UPDATE_FEED_URL) + "/release/latest.json");
}

TEST(AppConfig, ABuildThatFailsOrThrowsOnItsThreadGivesNoContextAndOneLine) {
    using settings::app_config::AppContext;
    const std::function<util::Result<AppContext>()> builds[] = {
        []() -> util::Result<AppContext> { return util::make_error("no page"); },
        []() -> util::Result<AppContext> { throw std::runtime_error("no page"); },
    };
    for (const auto& build : builds) {
        testing::internal::CaptureStderr();
        auto ctx = settings::app_config::build_context_on_thread(build);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ctx.has_value());
        EXPECT_EQ(err, "[Tarnwick] the generated application context failed during creation: no page\n");
    }
}

TEST(PageFiles, AreSortedAndFoundByTheirPath) {
    const auto files = embedded_page_files();
    ASSERT_FALSE(files.empty());
    for (std::size_t i = 1; i < files.size(); ++i) EXPECT_LT(files[i - 1].path, files[i].path);
    for (const auto& f : files) {
        EXPECT_EQ(platform::find_page_file(files, f.path), &f);
        EXPECT_EQ(f.path.front(), '/');
    }
    const auto* index = platform::find_page_file(files, "/index.html");
    ASSERT_NE(index, nullptr);
    EXPECT_EQ(index->mime, "text/html; charset=utf-8");
    EXPECT_NE(index->data.find("<title>Pellmarsh</title>"), std::string_view::npos);
    EXPECT_EQ(platform::find_page_file(files, "/"), index);
    EXPECT_EQ(platform::find_page_file(files, "/missing.js"), nullptr);
    EXPECT_EQ(platform::find_page_file(files, "index.html"), nullptr);
    EXPECT_EQ(platform::find_page_file(files, ""), nullptr);
}

TEST(PageFiles, ThePolicyAllowsOwnScriptsAndStylesAndTheShellsInlineScriptByHash) {
    const std::string csp(embedded_content_security_policy());
    EXPECT_NE(csp.find("default-src 'self'"), std::string::npos);
    // Inline style elements are allowed (the select boxes' scroll lock inserts
    // one); inline scripts are not.
    EXPECT_NE(csp.find("style-src 'self' 'unsafe-inline';"), std::string::npos);
    const auto script_src = csp.substr(csp.find("script-src"), csp.find(';', csp.find("script-src")) - csp.find("script-src"));
    EXPECT_EQ(script_src.find("unsafe-inline"), std::string::npos) << script_src;
    EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);

    const auto* index = platform::find_page_file(embedded_page_files(), "/index.html");
    ASSERT_NE(index, nullptr);
    const std::string html(index->data);
    const auto open = html.find("<script>");
    ASSERT_NE(open, std::string::npos) << "the page shell has an inline theme script";
    const auto body_start = open + 8;
    const std::string body = html.substr(body_start, html.find("</script>", body_start) - body_start);
    ASSERT_EQ(sodium_init() < 0, false);
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(body.data()), body.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    EXPECT_NE(csp.find(std::string("script-src 'self' 'sha256-") + b64 + "'"), std::string::npos) << csp;
}

}  // namespace
