#include "platform/linux/shell/bridge_script.hpp"

#include <fmt/format.h>

#include "platform/shell.hpp"
#include "util/json.hpp"

namespace platform::linux_shell {

// Calls go through the web view's script message channel, which answers each
// with a reply; listeners are registered with the program, which hands each
// event to the ids that listen to it.
std::string bridge_script(std::string_view label) {
    return page_bridge_script(fmt::format(R"JS({{
    label: {},
    post: (message) => window.webkit.messageHandlers.{}.postMessage(message),
    subscribe: (invoke, event, id) => invoke('plugin:event|listen', {{ event, handler: id }}),
    unsubscribe: (invoke, event, id) => invoke('plugin:event|unlisten', {{ event, eventId: id }}),
  }})JS",
                                          util::json::dump_compact(util::json::Value(std::string(label))),
                                          kMessageChannel));
}

}  // namespace platform::linux_shell
