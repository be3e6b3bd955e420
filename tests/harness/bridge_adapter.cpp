#include "bridge_adapter.hpp"

#include "util/json.hpp"

namespace harness {
namespace {

// The same page-side interface as in the program's window (invoke, listen,
// Channel, windowLabel), carried by POST /invoke and the GET /events stream.
constexpr std::string_view kAdapter = R"JS(
(() => {
  if (window.__PELLMARSH__) return;
  const TOKEN = @TOKEN@;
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

  async function invoke(cmd, args) {
    let body;
    try {
      body = JSON.stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      throw text(e);
    }
    let answer;
    try {
      const response = await fetch('/invoke', {
        method: 'POST', body, headers: { 'Content-Type': 'application/json', 'X-Harness-Token': TOKEN } });
      answer = await response.json();
    } catch (e) {
      throw text(e);
    }
    if (answer && Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
    return answer.ok;
  }

  function dispatch(block) {
    let event = 'message';
    let data = '';
    for (const line of block.split('\n')) {
      if (line.startsWith('event: ')) event = line.slice(7);
      else if (line.startsWith('data: ')) data += line.slice(6);
    }
    if (!data) return;
    const payload = JSON.parse(data);
    if (event === '__channel__') {
      const c = channels.get(payload.id);
      if (c) try { c.onmessage(payload.message); } catch (e) { console.error(e); }
      return;
    }
    for (const [id, l] of listeners) {
      if (l.event !== event) continue;
      try { l.handler({ event, id, payload }); } catch (e) { console.error(e); }
    }
  }

  let stream = null;
  function connect() {
    if (stream) return stream;
    stream = fetch('/events', { headers: { 'X-Harness-Token': TOKEN } }).then((response) => {
      const reader = response.body.getReader();
      const decoder = new TextDecoder();
      let buffer = '';
      (async () => {
        for (;;) {
          const { value, done } = await reader.read();
          if (done) return;
          buffer += decoder.decode(value, { stream: true });
          for (let i = buffer.indexOf('\n\n'); i >= 0; i = buffer.indexOf('\n\n')) {
            dispatch(buffer.slice(0, i));
            buffer = buffer.slice(i + 2);
          }
        }
      })();
    });
    stream.catch(() => { stream = null; });
    return stream;
  }

  async function listen(event, handler) {
    await connect();
    const id = nextId++;
    listeners.set(id, { event: String(event), handler });
    return () => { listeners.delete(id); return Promise.resolve(); };
  }

  Object.defineProperty(window, '__PELLMARSH__', {
    value: Object.freeze({ invoke, listen, Channel, windowLabel: 'main' }),
    writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

}  // namespace

std::string bridge_adapter(std::string_view token) {
    std::string script(kAdapter);
    const std::string marker = "@TOKEN@";
    script.replace(script.find(marker), marker.size(), util::json::dump_compact(util::json::Value(std::string(token))));
    return script;
}

}  // namespace harness
