#include "platform/linux/shell/bridge_script.hpp"

#include "util/json.hpp"

namespace platform::linux_shell {
namespace {

// Calls travel as one JSON text {cmd, args}; the answer comes back as
// {ok: result} or {err: text}, so that a rejection is always the plain text.
// Events arrive through __deliver with the ids of the listeners they are for.
constexpr std::string_view kBridge = R"JS(
(() => {
  if (window.__PELLMARSH__) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@CHANNEL@;
  const listeners = new Map();
  const channels = new Map();
  let nextId = 1;
  const text = (e) => (e && typeof e.message === 'string') ? e.message : String(e);

  class Channel {
    constructor(onmessage) {
      this.id = nextId++;
      this.onmessage = typeof onmessage === 'function' ? onmessage : () => {};
      channels.set(this.id, this);
    }
    toJSON() { return { __channel__: this.id }; }
  }

  function invoke(cmd, args) {
    let message;
    try {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    if (!channel) return Promise.reject('the program is not reachable from this page');
    return channel.postMessage(message).then(
      (answer) => (answer && Object.prototype.hasOwnProperty.call(answer, 'err')) ? Promise.reject(answer.err) : answer.ok,
      (e) => Promise.reject(text(e)));
  }

  function unlisten(event, id) {
    if (!listeners.delete(id)) return Promise.resolve();
    return invoke('plugin:event|unlisten', { event, eventId: id }).catch(() => {});
  }

  function listen(event, handler) {
    const id = nextId++;
    listeners.set(id, { event: String(event), handler });
    return invoke('plugin:event|listen', { event: String(event), handler: id }).then(
      () => () => unlisten(String(event), id),
      (e) => { listeners.delete(id); return Promise.reject(e); });
  }

  function deliver(ids, event, payload) {
    for (const id of ids) {
      const l = listeners.get(id);
      if (!l || l.event !== event) continue;
      try { l.handler({ event, id, payload }); } catch (e) { console.error(e); }
    }
  }

  function toChannel(id, message) {
    const c = channels.get(id);
    if (!c) return;
    try { c.onmessage(message); } catch (e) { console.error(e); }
  }

  Object.defineProperty(window, '__PELLMARSH__', {
    value: Object.freeze({ invoke, listen, Channel, windowLabel: @LABEL@, __deliver: deliver, __channel: toChannel }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

void replace(std::string& s, std::string_view what, std::string_view with) {
    for (auto pos = s.find(what); pos != std::string::npos; pos = s.find(what, pos + with.size())) {
        s.replace(pos, what.size(), with);
    }
}

}  // namespace

std::string bridge_script(std::string_view label) {
    std::string script(kBridge);
    replace(script, "@CHANNEL@", kMessageChannel);
    replace(script, "@LABEL@", util::json::dump_compact(util::json::Value(std::string(label))));
    return script;
}

}  // namespace platform::linux_shell
