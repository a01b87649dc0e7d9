/*
 * Builds two frozen window objects: hostBridge, which the page calls, and __plumoraHost, which the
 * native side calls back into. Each invoke takes the next id from a counter starting at 1, parks
 * its resolve and reject in a pending map, and posts the JSON text; reply later finds that entry
 * by id, removes it and settles the promise. The script does nothing when the bridge already
 * exists or no "plumora" handler is present.
 */
#pragma once

// The script injected at document start into both pages: the page's
// hostBridge, carried over the script message handler "plumora". Replies and
// events come back through window.__plumoraHost, whose texts are JSON.

namespace plumora::gtk {

inline constexpr const char* BRIDGE_SCRIPT = R"JS((() => {
  'use strict';
  if (window.hostBridge) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.plumora;
  if (!channel) return;
  const send = channel.postMessage.bind(channel);
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  // The back end reads the id and the name apart from the arguments, so a
  // request always gets its answer; a lone surrogate in the name would spoil
  // that, and no command's name has one.
  const wellFormed = (text) =>
    text.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd');
  const host = {
    // One reply object: {"id", "ok": value} or {"id", "err": message}.
    reply(text) {
      let message;
      try { message = JSON.parse(text); } catch (e) { return; }
      const request = message && pending.get(message.id);
      if (!request) return;
      pending.delete(message.id);
      if ('err' in message) request.reject(message.err);
      else request.resolve(message.ok);
    },
    emit(event, text) {
      const set = listeners.get(event);
      if (!set) return;
      let payload;
      try { payload = JSON.parse(text); } catch (e) { return; }
      for (const handler of Array.from(set)) {
        try { handler({ event, payload }); } catch (e) { console.error(e); }
      }
    },
  };
  const bridge = {
    invoke(command, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        let text;
        try {
          text = JSON.stringify({ id, command: wellFormed(String(command)), args: args === undefined ? {} : args });
        } catch (e) { reject(String(e)); return; }
        pending.set(id, { resolve, reject });
        send(text);
      });
    },
    listen(event, handler) {
      const name = String(event);
      let set = listeners.get(name);
      if (!set) { set = new Set(); listeners.set(name, set); }
      set.add(handler);
      return Promise.resolve(() => { set.delete(handler); });
    },
    version() { return Promise.resolve(VERSION_TEXT); },
  };
  Object.defineProperty(window, 'hostBridge', { value: Object.freeze(bridge) });
  Object.defineProperty(window, '__plumoraHost', { value: Object.freeze(host) });
})();
)JS";

}  // namespace plumora::gtk
