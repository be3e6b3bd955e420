#include "settings/app_config.hpp"

#include <cstdio>
#include <exception>

#include <fmt/format.h>
#include <sodium.h>

namespace settings::app_config {
namespace {

constexpr std::size_t kContextStack = 8u << 20;

bool valid_public_key(std::string_view key) {
    if (sodium_init() < 0) return false;
    if (key.size() != kPublicKeyLength) return false;
    std::string bytes(key.size(), '\0');
    std::size_t len = 0;
    return sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), key.data(), key.size(),
                             nullptr, &len, nullptr, sodium_base64_VARIANT_ORIGINAL) == 0 &&
           len > 0;
}

}  // namespace

util::Result<AppContext> build_context(platform::PageFiles files, std::string_view csp, std::string_view feed_host,
                                       std::string_view pubkey, bool dev_server) {
    if (!platform::find_page_file(files, kWindowPage)) {
        return util::make_error(fmt::format("the page files have no {}", kWindowPage));
    }
    for (std::size_t i = 1; i < files.size(); ++i) {
        if (!(files[i - 1].path < files[i].path)) return util::make_error("the page files are not sorted by path");
    }
    std::string host(feed_host);
    while (!host.empty() && host.back() == '/') host.pop_back();
    if (host.rfind("https://", 0) != 0 || host.size() == 8) {
        return util::make_error(fmt::format("the update feed is not an HTTPS address: {}", feed_host));
    }
    if (!pubkey.empty() && !valid_public_key(pubkey)) {
        return util::make_error("the update public key is not a Base64 minisign public key");
    }

    AppContext ctx;
    ctx.shell.app_name = std::string(kProductName);
    ctx.shell.files = files;
    ctx.shell.content_security_policy = std::string(csp);
    ctx.shell.page_origin = std::string(dev_server ? kDevServerOrigin : platform::kPageOrigin);
    ctx.shell.window_icon = embedded_window_icon();
    ctx.shell.windows.push_back(platform::WindowConfig{
        .label = std::string(kMainWindow),
        .title = std::string(kWindowTitle),
        .page = std::string(dev_server ? kDevServerPage : kWindowPage),
        .width = kWindowWidth,
        .height = kWindowHeight,
        .visible = false,
        .resizable = true,
    });
    ctx.updater.endpoints.push_back(host + std::string(kFeedPath));
    ctx.updater.pubkey = std::string(pubkey);
    return ctx;
}

std::optional<AppContext> build_context_on_thread() {
    return build_context_on_thread([] {
        return build_context(embedded_page_files(), embedded_content_security_policy(), PELLMARSH_UPDATE_FEED_URL,
                             PELLMARSH_UPDATE_PUBKEY, kUseDevServer);
    });
}

std::optional<AppContext> build_context_on_thread(const std::function<util::Result<AppContext>()>& build) {
    std::optional<util::Result<AppContext>> built;
    auto started = platform::run_with_stack(kContextStack, [&] {
        try {
            built.emplace(build());
        } catch (const std::exception& e) {
            built.emplace(util::make_error(e.what()));
        } catch (...) {
            built.emplace(util::make_error("unknown error"));
        }
    });
    if (!started) {
        fmt::print(stderr, "[Tarnwick] failed to spawn the thread that builds the application context (8 MiB stack): {}\n",
                   started.error());
        return std::nullopt;
    }
    if (!built || !built->ok()) {
        fmt::print(stderr, "[Tarnwick] the generated application context failed during creation: {}\n",
                   built ? built->error() : std::string("no context"));
        return std::nullopt;
    }
    return std::move(*built).value();
}

}  // namespace settings::app_config
