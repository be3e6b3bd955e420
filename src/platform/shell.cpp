#include "platform/shell.hpp"

#include <future>

namespace platform {

bool Shell::invoke_and_wait(std::function<void()> task) {
    if (on_ui_thread()) {
        task();
        return true;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    // Only the task holds the promise: dropping it unrun breaks the promise.
    if (!post([task = std::move(task), done = std::move(done)] {
            task();
            done->set_value();
        })) {
        return false;
    }
    try {
        result.get();
        return true;
    } catch (const std::future_error&) {
        return false;
    }
}

namespace {

// Calls travel as one JSON text {cmd, args}; the answer comes back as {ok:
// result} or {err: text}, so that a rejection is always the plain text.
constexpr std::string_view kBridge = R"JS(
(() => {
  if (window.__PELLMARSH__) return;
  const transport = (@TRANSPORT@);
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
    let sent;
    try { sent = Promise.resolve(transport.post(message)); } catch (e) { return Promise.reject(text(e)); }
    return sent.then(
      (answer) => (answer && Object.prototype.hasOwnProperty.call(answer, 'err')) ? Promise.reject(answer.err) : answer.ok,
      (e) => Promise.reject(text(e)));
  }

  function unlisten(event, id) {
    if (!listeners.delete(id)) return Promise.resolve();
    return Promise.resolve(transport.unsubscribe(invoke, event, id)).catch(() => {});
  }

  function listen(event, handler) {
    const name = String(event);
    const id = nextId++;
    listeners.set(id, { event: name, handler });
    return Promise.resolve(transport.subscribe(invoke, name, id)).then(
      () => () => unlisten(name, id),
      (e) => { listeners.delete(id); return Promise.reject(e); });
  }

  function deliver(ids, event, payload) {
    const targets = ids === null ? [...listeners.keys()] : ids;
    for (const id of targets) {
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
    value: Object.freeze({
      invoke, listen, Channel, windowLabel: transport.label, __deliver: deliver, __channel: toChannel }),
    writable: false, configurable: false, enumerable: false,
  });
  if (transport.start) transport.start(deliver, toChannel);
})();
)JS";

}  // namespace

std::string page_bridge_script(std::string_view transport) {
    std::string script(kBridge);
    const std::string_view marker = "@TRANSPORT@";
    script.replace(script.find(marker), marker.size(), transport);
    return script;
}

}  // namespace platform
