// The page side of the command bridge, injected by the shell at document start into the top
// frame of every page the main window loads. Everything lives inside this one function: the
// bridge key below is a local constant that no page script can reach. The only thing the page
// sees is the frozen object window.qorvaStudio (call, runCallback and the two labels).
//
// The shell replaces the three quoted tokens below with JSON string literals before injecting.
(function () {
  "use strict";

  const KEY = "@@QORVA_BRIDGE_KEY@@";
  const WINDOW_LABEL = "@@QORVA_WINDOW_LABEL@@";
  const WEBVIEW_LABEL = "@@QORVA_WEBVIEW_LABEL@@";

  const SCHEME_BASE = "qorva-ipc://localhost/";
  const CHANNEL = "qorvaBridge";
  const CALLBACK_HEADER = "Qorva-Callback";
  const ERROR_HEADER = "Qorva-Error";
  const KEY_HEADER = "Qorva-Bridge-Key";
  const RESULT_HEADER = "Qorva-Result";
  const TO_WIRE = "toQorvaValue";
  const DRAG_ATTRIBUTE = "data-qorva-drag-region";

  // Taken now, before any page script runs, so that later changes to these globals by the
  // page do not change how the bridge talks to the shell.
  const fetchRequest = window.fetch.bind(window);
  const randomValues = window.crypto.getRandomValues.bind(window.crypto);
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const warn = console.warn.bind(console);
  const MapCtor = Map;
  const Uint8ArrayCtor = Uint8Array;
  const ArrayBufferCtor = ArrayBuffer;
  const fromEntries = Object.fromEntries;
  const arrayFrom = Array.from;
  const isArray = Array.isArray;
  const isView = ArrayBuffer.isView;
  const objectCreate = Object.create;
  const objectKeys = Object.keys;
  const apply = Reflect.apply;
  const encodeComponent = encodeURIComponent;
  const PromiseCtor = Promise;
  const Uint32ArrayCtor = Uint32Array;
  const toLower = String.prototype.toLowerCase;
  const FIXED_HEADERS = ["content-type", "qorva-callback", "qorva-error", "qorva-bridge-key"];
  const messageChannel = () => {
    const handlers = window.webkit && window.webkit.messageHandlers;
    return handlers ? handlers[CHANNEL] : undefined;
  };
  const channelAtStart = messageChannel();
  const postAtStart = channelAtStart ? channelAtStart.postMessage : undefined;

  // Callback registry: id -> one-shot function.
  const callbacks = new MapCtor();
  // Sends waiting for a transport, and the transport in use for this page.
  const queue = [];
  let useMessages = false;

  const idBuffer = new Uint32ArrayCtor(1);
  function freshId() {
    do {
      randomValues(idBuffer);
    } while (callbacks.has(idBuffer[0]));
    return idBuffer[0];
  }

  function register(fn) {
    const id = freshId();
    callbacks.set(id, (value) => {
      callbacks.delete(id);
      fn(value);
    });
    return id;
  }

  function runCallback(id, value) {
    const fn = callbacks.get(id);
    if (fn) {
      fn(value);
    } else {
      warn(`[qorva bridge] no callback for id ${id}; the reply was ignored`);
    }
  }

  // JSON with the wire replacements at every depth: Map -> object, bytes -> number arrays,
  // objects carrying the to-wire method -> that method's result.
  function replacer(key, value) {
    const original = this[key];
    if (typeof original !== "object" || original === null) return value;
    if (original instanceof MapCtor) return fromEntries(original);
    if (original instanceof Uint8ArrayCtor) return arrayFrom(original);
    if (original instanceof ArrayBufferCtor) return arrayFrom(new Uint8ArrayCtor(original));
    if (typeof original[TO_WIRE] === "function") {
      return original[TO_WIRE]();
    }
    return value;
  }

  function toJson(value) {
    const text = stringify(value, replacer);
    return text === undefined ? "null" : text;
  }

  // The argument as the scheme transport sends it.
  function encodeArgs(args) {
    if (args instanceof ArrayBufferCtor) {
      return { type: "application/octet-stream", body: new Uint8ArrayCtor(args) };
    }
    if (isView(args)) {
      return {
        type: "application/octet-stream",
        body: new Uint8ArrayCtor(args.buffer, args.byteOffset, args.byteLength),
      };
    }
    if (isArray(args)) {
      return { type: "application/octet-stream", body: Uint8ArrayCtor.from(args) };
    }
    return { type: "application/json", body: toJson(args) };
  }

  function decodeBody(response) {
    const type = (response.headers.get("Content-Type") || "").split(",")[0].trim();
    if (type === "application/json") return response.text().then((t) => parse(t));
    if (type === "text/plain") return response.text();
    return response.arrayBuffer();
  }

  // The request objects have no prototype, so nothing the page adds to Object.prototype can
  // see them (and the key in them) while fetch reads its options.
  function requestHeaders(call, type) {
    const headers = objectCreate(null);
    const extra = call.options && call.options.headers;
    if (extra !== null && typeof extra === "object") {
      for (const name of objectKeys(extra)) {
        if (!FIXED_HEADERS.includes(apply(toLower, name, []))) headers[name] = String(extra[name]);
      }
    }
    headers["Content-Type"] = type;
    headers[CALLBACK_HEADER] = String(call.callback);
    headers[ERROR_HEADER] = String(call.error);
    headers[KEY_HEADER] = KEY;
    return headers;
  }

  function sendByScheme(call) {
    const encoded = encodeArgs(call.args);
    const init = objectCreate(null);
    init.method = "POST";
    init.body = encoded.body;
    init.headers = requestHeaders(call, encoded.type);
    fetchRequest(SCHEME_BASE + encodeComponent(call.cmd), init).then(
      (response) => {
        const id = response.headers.get(RESULT_HEADER) === "ok" ? call.callback : call.error;
        return decodeBody(response).then((value) => runCallback(id, value));
      },
      (failure) => {
        warn(
          `[qorva bridge] the command scheme failed (${failure}); using the message channel for the rest of this page`,
        );
        useMessages = true;
        sendByMessage(call);
      },
    );
  }

  // The message text is put together here rather than by serialising one object that holds
  // the key, so no toJSON or to-wire method of the page ever sees that object.
  function sendByMessage(call) {
    const options = objectCreate(null);
    const given = call.options;
    if (given !== null && typeof given === "object") {
      for (const name of objectKeys(given)) options[name] = given[name];
    }
    options.schemeBlocked = true;
    const text =
      '{"cmd":' + stringify(String(call.cmd)) +
      ',"callback":' + call.callback +
      ',"error":' + call.error +
      ',"payload":' + toJson(call.args) +
      ',"options":' + toJson(options) +
      ',"key":' + stringify(KEY) + "}";
    if (postAtStart !== undefined) {
      apply(postAtStart, channelAtStart, [text]);
    } else {
      messageChannel().postMessage(text);
    }
  }

  function transportReady() {
    return typeof fetchRequest === "function" || (channelAtStart || messageChannel()) !== undefined;
  }

  function send(call) {
    if (useMessages) sendByMessage(call);
    else sendByScheme(call);
  }

  function flushQueue() {
    if (!transportReady()) {
      setTimeout(flushQueue, 50);
      return;
    }
    while (queue.length > 0) send(queue.shift());
  }

  function call(cmd, args = {}, options = {}) {
    return new PromiseCtor((resolve, reject) => {
      let okId = 0;
      let errorId = 0;
      okId = register((value) => {
        callbacks.delete(errorId);
        resolve(value);
      });
      errorId = register((value) => {
        callbacks.delete(okId);
        reject(value);
      });
      const pending = { cmd, args, options, callback: okId, error: errorId };
      if (queue.length > 0 || !transportReady()) {
        queue.push(pending);
        if (queue.length === 1) setTimeout(flushQueue, 50);
      } else {
        send(pending);
      }
    });
  }

  Object.defineProperty(window, "qorvaStudio", {
    value: Object.freeze({
      call,
      runCallback,
      windowLabel: WINDOW_LABEL,
      webviewLabel: WEBVIEW_LABEL,
    }),
    writable: false,
    enumerable: false,
    configurable: false,
  });

  // Printing goes through the shell's web-view command.
  window.print = function print() {
    return call("plugin:webview|print");
  };

  // Drag regions: a left press on a marked element asks the shell to move the window (single
  // press) or toggle maximise (double press). The press never reaches the page.
  const CLICKABLE = new Set(["A", "BUTTON", "INPUT", "SELECT", "TEXTAREA", "LABEL", "SUMMARY"]);
  const CLICKABLE_ROLES = new Set([
    "button", "link", "menuitem", "tab", "checkbox", "radio", "switch", "option",
  ]);

  function isClickable(element) {
    if (CLICKABLE.has(element.tagName)) return true;
    if (element.isContentEditable) return true;
    if (element.hasAttribute("tabindex") && element.getAttribute("tabindex") !== "-1") return true;
    const role = element.getAttribute("role");
    return role !== null && CLICKABLE_ROLES.has(role);
  }

  function isDragRegion(target) {
    for (let element = target; element instanceof Element; element = element.parentElement) {
      const mark = element.getAttribute(DRAG_ATTRIBUTE);
      if (mark === null) {
        if (isClickable(element)) return false;
        continue;
      }
      if (mark === "false") return false;
      if (mark === "deep") return true;
      if ((mark === "" || mark === "true") && element === target) return true;
    }
    return false;
  }

  window.addEventListener(
    "mousedown",
    (event) => {
      if (event.button !== 0 || !isDragRegion(event.target)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      const command = event.detail === 2 ? "internal_toggle_maximize" : "start_dragging";
      call("plugin:window|" + command).catch(() => {});
    },
    true,
  );
})();
