#pragma once
// The application configuration compiled into the program: its identity, the
// one window "main" and its icon, where its page comes from, the update feed,
// and the embedded page files with the content-security policy they are
// served with.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"
#include "util/result.hpp"

namespace settings::app_config {

inline constexpr std::string_view kProductName = "Pellmarsh";
inline constexpr std::string_view kVersion = PELLMARSH_VERSION;  // the project version of the build
inline constexpr std::string_view kIdentifier = "com.pellmarsh.app";
inline constexpr std::string_view kAuthors = "Tarnwick";
inline constexpr std::string_view kDescription = "Tarnwick macOS orvel — tray, screenshot, OCR, LLM";
inline constexpr std::string_view kShortName = "tarnwick-orvel";

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kWindowTitle = "Pellmarsh Dashboard";
inline constexpr std::string_view kWindowPage = "/index.html";
inline constexpr int kWindowWidth = 1280;  // logical pixels
inline constexpr int kWindowHeight = 840;

// The development server that `npm run dev` starts in web/ (its port is the
// one in web/vite.config.ts). A build configured with PELLMARSH_DEV_SERVER
// loads the page from there instead of the embedded files.
inline constexpr std::string_view kDevServerOrigin = "http://127.0.0.1:37261";
inline constexpr std::string_view kDevServerPage = "/";
inline constexpr bool kUseDevServer = PELLMARSH_DEV_SERVER != 0;

inline constexpr std::string_view kFeedPath = "/release/latest.json";
inline constexpr std::size_t kPublicKeyLength = 152;

struct UpdaterConfig {
    std::vector<std::string> endpoints;  // the release manifest's address
    std::string pubkey;                  // Base64 minisign public key; empty: no updates
};

// Everything the desktop application is built from.
struct AppContext {
    platform::ShellConfig shell;
    UpdaterConfig updater;
};

// The page files compiled into the program, sorted by path, and the policy
// they are served with (own scripts only, inline scripts of the page shell by
// their hashes; own styles and inline style elements). Generated at build time.
platform::PageFiles embedded_page_files();
std::string_view embedded_content_security_policy();

// The windows' icon: the 32 x 32 bundle icon (web/icons/32x32.png) as raw
// RGBA. Generated at build time.
platform::TrayImage embedded_window_icon();

// Builds the context from the page files and the build's update settings;
// the window loads its page from the page files, or with `dev_server` from
// the development server. Fails when the page files lack the window's page
// or the update settings are malformed.
util::Result<AppContext> build_context(platform::PageFiles files, std::string_view csp, std::string_view feed_host,
                                       std::string_view pubkey, bool dev_server = false);

// The same on a thread of its own with an 8 MiB stack, with the program's
// files and settings. On failure one line goes to standard error and nothing
// is given (start-up then ends with exit code 101).
std::optional<AppContext> build_context_on_thread();
// Runs `build` that way; an exception thrown by it counts as its failure.
std::optional<AppContext> build_context_on_thread(const std::function<util::Result<AppContext>()>& build);

}  // namespace settings::app_config
