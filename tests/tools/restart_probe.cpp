// The desktop application as the program runs it, for tests of a restart:
// the one-copy claim on the data folder "~/.tarnwick" (waiting as a copy
// started by a restart does), the window and the event loop, then one
// database write after the loop has ended, where the program writes its
// last input seconds (waiting up to 30 s for the file). Prints
// "running {pid} restarted={0|1}" once it holds the data folder,
// "restarting {pid}" as it asks for a restart and "ended {pid} {exit code}"
// as it ends.
//
// Usage: restart-probe   (HOME names the home folder; with
// RESTART_PROBE_RESTART=1 a copy not itself started by a restart asks for
// one as soon as its event loop runs)
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string_view>

#include <fmt/format.h>

#include "app/desktop.hpp"
#include "app/dispatcher.hpp"
#include "app/shared_state.hpp"
#include "platform/paths.hpp"
#include "platform/shell.hpp"
#include "settings/ai_settings.hpp"
#include "settings/app_settings.hpp"
#include "storage/db_health.hpp"

int main() {
    const bool restarted = platform::started_by_restart();
    const auto home = platform::home_dir();
    if (!home) {
        fmt::print(stderr, "restart-probe: no home folder\n");
        return 2;
    }
    const auto data = *home / ".tarnwick";
    auto claim = app::desktop::claim_single_instance(data);
    if (!claim.go_on) return claim.exit_code;
    fmt::print("running {} restarted={}\n", ::getpid(), restarted ? 1 : 0);
    std::fflush(stdout);

    app::desktop::Options options;
    options.managed =
        app::dispatcher::managed_values(app::build_shared_state(settings::load_app_settings(), settings::AiSettings{}));
    options.instance = std::move(claim.instance);
    const char* ask = std::getenv("RESTART_PROBE_RESTART");
    const bool restart = !restarted && ask != nullptr && std::string_view(ask) == "1";
    options.setup = [restart](const platform::desktop::AppHandle& handle) -> util::Status {
        if (!restart) return {};
        fmt::print("restarting {}\n", ::getpid());
        std::fflush(stdout);
        return handle.restart();
    };
    const int code = app::desktop::run(std::move(options));

    try {
        auto db = storage::db_health::open_connection(data / "tarnwick.db");
        db.busy_timeout(std::chrono::seconds(30));  // however long another program holds the file
        db.exec("INSERT INTO tracking_sessions (started_at, source) VALUES ('2027-01-15T08:00:00+00:00', "
                "'restart-probe')");
    } catch (const std::exception& e) {
        fmt::print(stderr, "restart-probe: the last write failed: {}\n", e.what());
    }
    fmt::print("ended {} {}\n", ::getpid(), code);
    std::fflush(nullptr);
    std::_Exit(code);
}
