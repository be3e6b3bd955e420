#include "bridge_adapter.hpp"

#include <fmt/format.h>

#include "platform/shell.hpp"
#include "util/json.hpp"

namespace harness {

// The page bridge over the harness's endpoint: calls as POST /invoke, events
// from one GET /events stream shared by all listeners.
std::string bridge_adapter(std::string_view token) {
    return platform::page_bridge_script(fmt::format(R"JS((() => {{
    const TOKEN = {};
    let deliver = () => {{}};
    let toChannel = () => {{}};
    let stream = null;
    const dispatch = (block) => {{
      let event = 'message';
      let data = '';
      for (const line of block.split('\n')) {{
        if (line.startsWith('event: ')) event = line.slice(7);
        else if (line.startsWith('data: ')) data += line.slice(6);
      }}
      if (!data) return;
      const payload = JSON.parse(data);
      if (event === '__channel__') toChannel(payload.id, payload.message);
      else deliver(null, event, payload);
    }};
    const connect = () => {{
      if (stream) return stream;
      stream = fetch('/events', {{ headers: {{ 'X-Harness-Token': TOKEN }} }}).then((response) => {{
        const reader = response.body.getReader();
        const decoder = new TextDecoder();
        let buffer = '';
        (async () => {{
          for (;;) {{
            const {{ value, done }} = await reader.read();
            if (done) return;
            buffer += decoder.decode(value, {{ stream: true }});
            for (let i = buffer.indexOf('\n\n'); i >= 0; i = buffer.indexOf('\n\n')) {{
              dispatch(buffer.slice(0, i));
              buffer = buffer.slice(i + 2);
            }}
          }}
        }})();
      }});
      stream.catch(() => {{ stream = null; }});
      return stream;
    }};
    return {{
      label: 'main',
      post: (message) => fetch('/invoke', {{
        method: 'POST', body: message, headers: {{ 'Content-Type': 'application/json', 'X-Harness-Token': TOKEN }},
      }}).then((response) => response.json()),
      subscribe: () => connect(),
      unsubscribe: () => Promise.resolve(),
      start: (d, c) => {{ deliver = d; toChannel = c; }},
    }};
  }})())JS",
                                                    util::json::dump_compact(util::json::Value(std::string(token)))));
}

}  // namespace harness
