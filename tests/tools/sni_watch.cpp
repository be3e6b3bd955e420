// A test tool: a StatusNotifierWatcher stand-in on the session bus named by
// DBUS_SESSION_BUS_ADDRESS (or by its one argument). It prints what it knows
// as one JSON line per change,
//   {"ready":true,"items":[{"service":..,"id":..,"status":..,"label":..,"icon":..,"iconThemePath":..,"menu":[..]}]}
// and reads commands from standard input, one per line:
//   click <label path>    sends "clicked" to the first item's entry ("Show time/None")
// It ends at the end of its input.
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "support/sni_watcher.hpp"
#include "util/json.hpp"

int main(int argc, char** argv) {
    const char* env = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const std::string address = argc > 1 ? argv[1] : (env ? env : "");
    if (address.empty()) {
        std::cerr << "sni-watch: no bus address (set DBUS_SESSION_BUS_ADDRESS)\n";
        return 2;
    }
    test::SniWatcher watcher(address);
    std::mutex out_mutex;
    std::string last;
    auto print = [&] {
        util::json::Ordered state = util::json::Ordered::object();
        state["ready"] = watcher.ready();
        util::json::Ordered items = util::json::Ordered::array();
        for (const auto& i : watcher.items()) items.push_back(i.to_json());
        state["items"] = std::move(items);
        std::string line = util::json::dump_compact(state);
        std::lock_guard lock(out_mutex);
        if (line == last) return;
        last = line;
        std::cout << line << std::endl;
    };
    watcher.set_on_change(print);
    print();
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.rfind("click ", 0) == 0) {
            if (!watcher.click(line.substr(6))) std::cerr << "sni-watch: no entry " << line.substr(6) << std::endl;
        } else if (!line.empty()) {
            std::cerr << "sni-watch: unknown command: " << line << std::endl;
        }
    }
    watcher.set_on_change(nullptr);
    return watcher.failed() ? 1 : 0;
}
