#pragma once
// The script placed in the main frame of every page of the application before
// the page's own scripts run: the global `window.__WENDREL__` with the five
// operations the front-end uses. Calls go to the shell as script messages
// with a reply; events come back through a delivery function only the shell
// calls.
//
// Every message carries the window's bridge key, which only this script knows
// (it lives in its closure, never on a global). The message handler can be
// reached from every frame of the page; the key is how the shell tells the
// main frame's calls from those of a sandboxed or foreign frame.
//
// Answers arrive as JSON text, parsed here in the web process, so the UI
// thread of the shell never builds script values of large answers.

#include <string>

namespace wendrel::shell {

inline constexpr const char* kBridgeHandler = "wendrel";
inline constexpr const char* kDeliverFunction = "__WENDREL_DELIVER__";

inline constexpr const char* kBridgeScriptHead = R"JS(
(() => {
  if (window.__WENDREL__ || window.top !== window) return;
  const handler = window.webkit.messageHandlers.wendrel;
  const assign = Object.assign;
  const key = ')JS";

inline constexpr const char* kBridgeScriptBody = R"JS(';
  const send = (msg) => handler.postMessage(assign({}, msg, { key }));
  // A large answer carries "ack": once the page's own handlers have run, the
  // shell is told, and sends the next large one.
  const post = (msg) =>
    send(msg).then((r) => {
      const p = typeof r === 'string' ? JSON.parse(r) : r;
      if (p && p.ack !== undefined) setTimeout(() => send({ op: 'ack', id: p.ack }).catch(() => {}), 0);
      return p;
    });
  // A command's failure comes as {message, reason, code}; it reads as its
  // message wherever it is taken as text. The shell's own refusals are texts.
  const failure = (e) =>
    e !== null && typeof e === 'object'
      ? Object.freeze({
          message: String(e.message),
          reason: String(e.reason),
          code: typeof e.code === 'string' ? e.code : '',
          toString() {
            return this.message;
          },
        })
      : e;
  const listeners = new Map();
  let nextId = 1;
  const api = {
    invoke(cmd, args) {
      return post({ op: 'invoke', cmd: String(cmd), args: args === undefined ? {} : args }).then((r) =>
        r && r.ok ? r.value : Promise.reject(r ? failure(r.error) : 'no reply'));
    },
    listen(event, handler) {
      const name = String(event);
      const id = nextId++;
      if (!listeners.has(name)) listeners.set(name, new Map());
      listeners.get(name).set(id, handler);
      return Promise.resolve(() => {
        const m = listeners.get(name);
        if (m) m.delete(id);
      });
    },
    emit(event, payload) {
      return post({ op: 'emit', event: String(event), payload: payload === undefined ? null : payload }).then(() => undefined);
    },
    appVersion() {
      return post({ op: 'version' }).then((r) => r.value);
    },
    setTitle(text) {
      return post({ op: 'title', text: String(text) }).then(() => undefined);
    },
    setColorScheme(scheme) {
      return post({ op: 'scheme', scheme: String(scheme) }).then(() => undefined);
    },
  };
  Object.defineProperty(window, '__WENDREL__', { value: Object.freeze(api), writable: false, configurable: false });
  Object.defineProperty(window, '__WENDREL_DELIVER__', {
    value: (event, payload) => {
      const m = listeners.get(event);
      if (!m) return;
      for (const h of Array.from(m.values())) {
        try {
          h({ event, payload, id: 0 });
        } catch (e) {
          setTimeout(() => { throw e; });
        }
      }
    },
    writable: false,
    configurable: false,
  });
})();
)JS";

// The bridge script of a window whose key is `key` (hex digits only).
inline std::string bridge_script(const std::string& key) {
  return std::string(kBridgeScriptHead) + key + kBridgeScriptBody;
}

}  // namespace wendrel::shell
