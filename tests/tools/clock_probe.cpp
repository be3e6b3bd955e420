// Runs the real activity sampler and watchdog in a home of its own, with a
// thread that writes the collection loop's heartbeat once a second, for a
// given number of seconds (counted on the monotonic clock), then prints
// "stalled=0" or "stalled=1" and ends. Every "tracking-status-changed" event
// is printed as "event {payload}". Made to run under a faked wall clock.
//
// Usage: clock-probe SECONDS   (HOME names the home folder)
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "app/shared_state.hpp"
#include "platform/desktop.hpp"
#include "platform/fake/fake_screen_access.hpp"
#include "sampling/activity_sampler.hpp"
#include "settings/ai_settings.hpp"
#include "settings/app_settings.hpp"
#include "storage/db_init.hpp"
#include "tracking/hooks.hpp"
#include "tracking/watchdog.hpp"
#include "util/time.hpp"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: clock-probe SECONDS\n";
        return 2;
    }
    const int seconds = std::atoi(argv[1]);
    const std::filesystem::path db = storage::initialize_database_at_startup();

    app::SharedState shared = app::build_shared_state(settings::AppSettings{}, settings::AiSettings{});
    sampling::activity_sampler::start_activity_sampler(db.string(), shared.flags.tracking);

    std::thread([] {
        for (;;) {
            tracking::COLLECTOR_HEARTBEAT_MILLIS.store(util::time::unix_millis(util::time::system_clock().now()));
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    }).detach();

    auto link = std::make_shared<platform::desktop::Link>();
    link->set_observer([](std::string_view name, std::string_view payload) {
        std::cout << "event " << name << " " << payload << std::endl;
    });
    tracking::start_watchdog({platform::desktop::AppHandle(link), shared.flags.tracking, shared.tray,
                              std::make_shared<const tracking::Hooks>(),
                              std::make_shared<platform::fake::FakeScreenAccess>()});

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::cout << "stalled=" << (tracking::COLLECTOR_STALLED.load() ? 1 : 0) << std::endl;
    std::fflush(nullptr);
    std::_Exit(0);
}
