// The bridge `window.__shell`, injected at document start into every frame.
// Only frames of the application's own origin get it. The shell replaces
// @TOKEN@ with the run's token, @AUTOMATION@ with true or false and @LINKS@
// with the page addresses as a JSON object.
(() => {
  "use strict";
  let own = false;
  try { own = location.protocol === "app:" || self.origin === "app://localhost"; } catch (e) {}
  if (!own || window.__shell) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.shell;
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const TOKEN = "@TOKEN@";
  // A longer message goes in pieces of at most this many UTF-16 units, each
  // sent when the one before it was taken: the shell's main thread, which
  // takes each from the view, answers other calls between them. A long
  // message takes its place among the others with its last piece.
  const PIECE = 1 << 20;
  // Every frame of the app has a bridge of its own: a message's number is
  // drawn at random (53 bits) so that no two frames share one.
  function pieceNumber() {
    const [high, low] = crypto.getRandomValues(new Uint32Array(2));
    return (high & 0x1fffff) * 0x100000000 + low;
  }
  function send(message) {
    if (message.length <= PIECE) return post(message);
    const piece = pieceNumber();
    const from = (start, at) => {
      let end = Math.min(start + PIECE, message.length);
      // The two halves of a surrogate pair stay in one piece.
      const unit = message.charCodeAt(end - 1);
      if (end < message.length && unit >= 0xd800 && unit <= 0xdbff) end -= 1;
      const last = end === message.length;
      return post({ token: TOKEN, piece, at, last, text: message.slice(start, end) })
        .then((reply) => (last || reply !== "" ? reply : from(end, at + 1)));
    };
    return from(0, 0);
  }
  const text = (e) => (typeof e === "string" ? e : e && e.message !== undefined ? String(e.message) : String(e));
  function invoke(command, args) {
    let message;
    try {
      message = JSON.stringify({ token: TOKEN, command: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(text(e));
    }
    return send(message).then((reply) => {
      const answer = JSON.parse(reply);
      if ("err" in answer) throw answer.err;
      return answer.ok;
    }, (e) => { throw text(e); });
  }
  const listeners = new Map();
  function listen(event, callback) {
    if (typeof callback !== "function") return Promise.reject("listen needs a handler function");
    const name = String(event);
    let set = listeners.get(name);
    if (!set) listeners.set(name, (set = new Set()));
    const entry = { callback };
    set.add(entry);
    return Promise.resolve(() => { set.delete(entry); });
  }
  function emit(event, payload) {
    return invoke("plugin:event|emit", { event: String(event), payload: payload === undefined ? null : payload })
      .then(() => undefined);
  }
  function deliver(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const { callback } of [...set]) {
      try { callback(payload); } catch (e) { console.error(e); }
    }
  }
  const shell = { invoke, listen, emit, links: Object.freeze(@LINKS@) };
  if (@AUTOMATION@) {
    shell.test = Object.freeze({
      drop: (paths) => invoke("test|drop", { paths }),
      answerDialogs: (answers) => invoke("test|answer_dialogs", { answers }),
    });
  }
  Object.defineProperty(shell, "__deliver", { value: deliver });
  Object.defineProperty(window, "__shell", { value: Object.freeze(shell) });
})();
