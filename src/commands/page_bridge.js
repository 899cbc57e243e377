// The page's half of the command bridge, injected by the shell at document start into the top
// frame of every page the main window loads, in the page's own script world. It holds no
// secret. It offers the frozen page object (call, runCallback and the two labels), turns each
// call's argument into its wire form and hands the call to the bridge's other half
// (page_bridge_world.js), which runs in a script world of its own, holds the bridge key and
// talks to the shell. The two halves share one private event target that no page script sees.
//
// Everything this script uses once the page's own scripts run was taken before they ran: a page
// that replaces built-ins or prototypes changes nothing here. Only the page's own values run
// the page's own code (getters, to-wire methods, toString) while they are encoded, and never
// while an event on the private target is being dispatched: the listeners on it copy what they
// were handed and queue anything that could run page code (encoding, settling with an object,
// whose "then" is read) for after the dispatch, so no page code can find the target through
// window.event or the event itself.
//
// Each quoted placeholder below (a QORVA_ name between double at-signs) is replaced by the shell
// with a JSON string literal before the script is injected (page_bridge.cpp).
(function () {
  "use strict";

  const WINDOW_LABEL = "@@QORVA_WINDOW_LABEL@@";
  const WEBVIEW_LABEL = "@@QORVA_WEBVIEW_LABEL@@";
  const SCHEME_BASE = "@@QORVA_SCHEME_BASE@@";
  const PAGE_OBJECT = "@@QORVA_PAGE_OBJECT@@";
  const HELLO_EVENT = "@@QORVA_HELLO_EVENT@@";
  const CONNECT_EVENT = "@@QORVA_CONNECT_EVENT@@";
  const TO_WIRE = "toQorvaValue";
  const PREFIX = "[qorva bridge] ";

  // Built-ins, taken before any page script runs.
  const apply = Reflect.apply;
  const win = window;
  const doc = document;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const fetchRequest = window.fetch;
  const PromiseCtor = Promise;
  const later = window.queueMicrotask;  // called bare: the window's own operation needs no this
  const promiseThen = Promise.prototype.then;
  const cryptoObject = window.crypto;
  const randomValues = window.crypto.getRandomValues;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const consoleObject = console;
  const warn = console.warn;
  const StringCtor = String;
  const ErrorCtor = Error;
  const TypeErrorCtor = TypeError;
  const errorToString = Error.prototype.toString;
  const MapCtor = Map;
  const mapForEach = Map.prototype.forEach;
  const Uint8ArrayCtor = Uint8Array;
  const Uint32ArrayCtor = Uint32Array;
  const ArrayBufferCtor = ArrayBuffer;
  const DataViewCtor = DataView;
  const isView = ArrayBuffer.isView;
  const isArray = Array.isArray;
  const arraySlice = Array.prototype.slice;
  const TypedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
  const typedBuffer = getter(TypedArrayPrototype, "buffer");
  const typedOffset = getter(TypedArrayPrototype, "byteOffset");
  const typedByteLength = getter(TypedArrayPrototype, "byteLength");
  const typedLength = getter(TypedArrayPrototype, "length");
  const dataViewBuffer = getter(DataView.prototype, "buffer");
  const dataViewOffset = getter(DataView.prototype, "byteOffset");
  const dataViewLength = getter(DataView.prototype, "byteLength");
  const stringIndexOf = String.prototype.indexOf;
  const stringSlice = String.prototype.slice;
  const objectCreate = Object.create;
  const getPrototypeOf = Object.getPrototypeOf;
  const ObjectPrototype = Object.prototype;
  const ownKeys = Reflect.ownKeys;
  const ownDescriptor = Object.getOwnPropertyDescriptor;
  const objectKeys = Object.keys;
  const hasOwn = Object.prototype.hasOwnProperty;
  const defineProperty = Object.defineProperty;
  const freeze = Object.freeze;
  const CustomEventCtor = CustomEvent;
  const MouseEventCtor = MouseEvent;
  const eventDetail = getter(CustomEvent.prototype, "detail");
  const dispatch = EventTarget.prototype.dispatchEvent;
  const listen = EventTarget.prototype.addEventListener;
  const unlisten = EventTarget.prototype.removeEventListener;
  const createElement = Document.prototype.createElement;

  // A dictionary with no prototype: reading and writing it runs no page code. Objects the
  // bridge makes with every member it reads set (literals) need none.
  const record = () => objectCreate(null);

  // The bridge's own objects carry the built-in methods it calls on them as their own members:
  // a call finds the method before any prototype the page may have changed, and costs what a
  // plain method call costs (Reflect.apply builds an argument list on every call).
  function ownMethods(target, prototype, names) {
    for (let i = 0; i < names.length; i++) {
      defineProperty(target, names[i], { value: prototype[names[i]] });
    }
    return target;
  }

  // Callback registry: id -> the call's record. Both ids of a call lead to the one record
  // { ok, error, onValue, onFailure }; whichever runs first forgets both, so the call settles once.
  const callbacks = ownMethods(new MapCtor(), Map.prototype, ["get", "set", "has", "delete"]);

  // Ids come from a pool of random numbers, refilled once it is used up.
  const idPool = new Uint32ArrayCtor(64);
  let idNext = idPool.length;

  // A fresh id, not in use and not `other`.
  function freshId(other) {
    for (;;) {
      if (idNext === idPool.length) {
        apply(randomValues, cryptoObject, [idPool]);
        idNext = 0;
      }
      const id = idPool[idNext++];
      if (id !== other && !callbacks.has(id)) return id;
    }
  }

  // Settles a call once: forgets both its ids, then runs the callback that `ok` picks.
  function settle(entry, ok, value) {
    callbacks.delete(entry.ok);
    callbacks.delete(entry.error);
    if (ok) {
      entry.onValue(value);
    } else {
      entry.onFailure(value);
    }
  }

  // The record of the call that `id` belongs to; undefined, with a warning, for an id that is
  // not in use (a reply that came twice or was never asked for).
  function entryOf(id) {
    const entry = callbacks.get(id);
    if (entry === undefined) {
      apply(warn, consoleObject, [PREFIX + "no callback for id " + id + "; the reply was ignored"]);
    }
    return entry;
  }

  function runCallback(id, value) {
    const entry = entryOf(id);
    if (entry !== undefined) settle(entry, id === entry.ok, value);
  }

  // A failure's text, whatever was thrown; never throws itself.
  function describe(failure) {
    try {
      if (typeof failure === "string") return failure;
      if (failure instanceof ErrorCtor) return apply(errorToString, failure, []);
      return StringCtor(failure);
    } catch (_) {
      return "unknown error";
    }
  }

  // The numbers of a byte view the bridge made itself, as a plain array.
  function byteNumbers(bytes) {
    const length = record();  // a descriptor that inherits no "get" or "set" from the page
    length.value = apply(typedLength, bytes, []);
    defineProperty(bytes, "length", length);
    return apply(arraySlice, bytes, []);
  }

  // The bytes of any ArrayBuffer view, copied.
  function viewBytes(view) {
    if (view instanceof DataViewCtor) {
      return new Uint8ArrayCtor(new Uint8ArrayCtor(apply(dataViewBuffer, view, []),
        apply(dataViewOffset, view, []), apply(dataViewLength, view, [])));
    }
    return new Uint8ArrayCtor(new Uint8ArrayCtor(apply(typedBuffer, view, []),
      apply(typedOffset, view, []), apply(typedByteLength, view, [])));
  }

  // JSON with the wire replacements at every depth: Map -> object, bytes -> number arrays,
  // objects carrying the to-wire method -> that method's result.
  function replacer(key, value) {
    const original = this[key];
    if (typeof original !== "object" || original === null) return value;
    if (original instanceof MapCtor) {
      const entries = record();
      apply(mapForEach, original, [(entry, name) => { entries[name] = entry; }]);
      return entries;
    }
    if (original instanceof Uint8ArrayCtor) return byteNumbers(viewBytes(original));
    if (original instanceof ArrayBufferCtor) return byteNumbers(new Uint8ArrayCtor(original));
    if (typeof original[TO_WIRE] === "function") return original[TO_WIRE]();
    return value;
  }

  // True for an object made as a literal whose own members are all strings, numbers, booleans,
  // null or absent, with nothing inherited that JSON writing would call: the replacer would
  // change nothing, so the engine's quick writer (used only without one) writes it the same.
  function flatRecord(value) {
    if (typeof value !== "object" || value === null || getPrototypeOf(value) !== ObjectPrototype) {
      return false;
    }
    if (TO_WIRE in ObjectPrototype || "toJSON" in ObjectPrototype) return false;
    const names = ownKeys(value);
    for (let i = 0; i < names.length; i++) {
      const found = ownDescriptor(value, names[i]);
      if (!apply(hasOwn, found, ["value"])) return false;  // a getter
      const member = found.value;
      const type = typeof member;
      if (type === "object" ? member !== null : type === "function" || type === "bigint") return false;
    }
    return true;
  }

  function toJson(value) {
    const text = flatRecord(value) ? stringify(value) : apply(stringify, undefined, [value, replacer]);
    return text === undefined ? "null" : text;
  }

  // True when JSON text holds the escape of an unpaired UTF-16 surrogate ("\ud800" to
  // "\udfff"), which the shell's JSON reader refuses: JSON.stringify writes paired surrogates as
  // they are and escapes only unpaired ones.
  function escapesASurrogate(text) {
    for (let at = apply(stringIndexOf, text, ["\\ud"]); at !== -1;
      at = apply(stringIndexOf, text, ["\\ud", at + 1])) {
      let slashes = 0;
      for (let i = at - 1; i >= 0 && text[i] === "\\"; i--) slashes++;
      const next = text[at + 3];
      if (slashes % 2 === 0 && (next === "8" || next === "9" || (next >= "a" && next <= "f"))) {
        return true;
      }
    }
    return false;
  }

  // The whole argument as bytes, when it is an ArrayBuffer, a view or an Array; else null.
  function argumentBytes(args) {
    if (args instanceof ArrayBufferCtor) return new Uint8ArrayCtor(args);
    if (isView(args)) return viewBytes(args);
    if (isArray(args)) {
      const count = args.length;
      const bytes = new Uint8ArrayCtor(count);
      for (let i = 0; i < count; i++) bytes[i] = args[i];
      return bytes;
    }
    return null;
  }

  // A member of the page's own (never inherited) `value`, or undefined.
  function own(value, name) {
    if (value === null || typeof value !== "object") return undefined;
    return apply(hasOwn, value, [name]) ? value[name] : undefined;
  }

  // The extra headers of the call options as [name, value] pairs of strings, or null.
  function extraHeaders(options) {
    const given = own(options, "headers");
    if (given === null || typeof given !== "object") return null;
    const names = objectKeys(given);
    if (names.length === 0) return null;
    const pairs = record();
    for (let i = 0; i < names.length; i++) pairs[i] = [names[i], StringCtor(given[names[i]])];
    pairs.count = names.length;
    return pairs;
  }

  // The call options as the message transport sends them: the page's own members, the headers
  // as strings, and the flag saying the scheme is blocked.
  const PLAIN_OPTIONS = '{"headers":{},"schemeBlocked":true}';
  function messageOptions(options, headers) {
    const names = options !== null && typeof options === "object" ? objectKeys(options) : [];
    if (names.length === 0 && headers === null) return PLAIN_OPTIONS;
    const copy = record();
    for (let i = 0; i < names.length; i++) copy[names[i]] = options[names[i]];
    const named = record();
    const count = headers === null ? 0 : headers.count;
    for (let i = 0; i < count; i++) named[headers[i][0]] = headers[i][1];
    copy.headers = named;
    copy.schemeBlocked = true;
    return toJson(copy);
  }

  // The private event target shared with the bridge's world, once that half has answered.
  let bridge = null;
  const privateTarget = ownMethods(apply(createElement, doc, ["span"]), EventTarget.prototype,
    ["dispatchEvent"]);

  // The longest JSON body that crosses inside the call's own string.
  const INLINE_BODY = 16384;

  // One event carries every small call across, made again with initCustomEvent: a fresh event
  // for each call, made and wrapped in both worlds, costs more than the rest of the call's
  // script. A large detail, which the event would keep alive until the next call, and a call
  // made while the shared event is out (none is: the listeners only copy, but a reused event
  // must never be re-initialised mid-dispatch) each get an event of their own.
  const sharedEvent = ownMethods(new CustomEventCtor("call"), CustomEvent.prototype,
    ["initCustomEvent"]);
  let sharedOut = false;

  function toBridge(type, detail) {
    if (sharedOut || typeof detail !== "string" || detail.length > INLINE_BODY) {
      const init = { bubbles: false, cancelable: false, composed: false, detail };
      bridge.dispatchEvent(new CustomEventCtor(type, init));
      return;
    }
    sharedOut = true;
    try {
      sharedEvent.initCustomEvent(type, false, false, detail);
      bridge.dispatchEvent(sharedEvent);
    } finally {
      sharedOut = false;
    }
  }

  function detailOf(event) {
    return apply(eventDetail, event, []);
  }

  // The transport of this page: null until the first call has tried the scheme.
  let transport = null;
  let probing = false;
  const waiting = record();
  let waitingHead = 0;
  let waitingTail = 0;

  function send(entry, cmd, args, options) {
    let command;
    try {
      command = StringCtor(cmd);
    } catch (failure) {
      settle(entry, false, "the command name could not be read: " + describe(failure));
      return;
    }
    if (bridge === null) {
      settle(entry, false, "the page bridge is not connected in this page");
      return;
    }
    // A call crosses to the bridge's world as a string, which needs no copying between the
    // worlds. For the message channel it is "m<callback>:<error>:<call>", <call> the JSON object
    // of the command, payload and options: the bridge's world writes the key, the caller's
    // address and the ids itself and puts <call> in as one opaque value. For the
    // scheme it is "<s|i><callback>:<error>:<command length>:<command>": with "i" its JSON body
    // follows the command in the same string; with "s" (a body over INLINE_BODY characters,
    // which joined would be copied once to join and once to split) the body crosses as a string
    // of its own just before it. A scheme call with bytes or extra headers crosses as an object.
    let call;
    let jsonBody = null;
    try {
      const headers = extraHeaders(options);
      if (transport === "message") {
        const name = stringify(command);
        const payload = toJson(args);
        const wireOptions = messageOptions(options, headers);
        if (escapesASurrogate(name) || escapesASurrogate(payload) || escapesASurrogate(wireOptions)) {
          throw new TypeErrorCtor("the call holds an unpaired UTF-16 surrogate");
        }
        call = "m" + entry.ok + ":" + entry.error + ':{"cmd":' + name + ',"payload":' + payload +
          ',"options":' + wireOptions + "}";
      } else {
        const bytes = argumentBytes(args);
        const body = bytes === null ? toJson(args) : bytes;
        const head = entry.ok + ":" + entry.error + ":" + command.length + ":" + command;
        if (bytes === null && headers === null && body.length <= INLINE_BODY) {
          call = "i" + head + body;
        } else if (bytes === null && headers === null) {
          call = "s" + head;
          jsonBody = body;
        } else {
          call = {
            cmd: command,
            callback: entry.ok,
            error: entry.error,
            type: bytes === null ? "application/json" : "application/octet-stream",
            body,
            headers,
          };
        }
      }
    } catch (failure) {
      settle(entry, false, "the call to " + command + " could not be encoded: " + describe(failure));
      return;
    }
    if (jsonBody !== null) toBridge("body", jsonBody);
    toBridge("call", call);
  }

  // The first call of the page asks the scheme whether this page may reach it (an OPTIONS
  // request, which runs no command). If the web view refuses it or the page's content-security
  // policy blocks it, the page uses the message channel for the rest of its life.
  function chooseTransport() {
    probing = true;
    const init = record();
    init.method = "OPTIONS";
    const decided = (chosen, failure) => {
      if (chosen === "message") {
        apply(warn, consoleObject, [PREFIX + "the command scheme failed (" + describe(failure) +
          "); using the message channel for the rest of this page"]);
      }
      transport = chosen;
      probing = false;
      while (waitingHead < waitingTail) {
        const next = waiting[waitingHead];
        delete waiting[waitingHead++];
        send(next.entry, next.cmd, next.args, next.options);
      }
    };
    try {
      apply(promiseThen, apply(fetchRequest, win, [SCHEME_BASE, init]),
        [() => decided("scheme"), (failure) => decided("message", failure)]);
    } catch (failure) {
      decided("message", failure);
    }
  }

  // Starts one call; exactly one of the two functions runs, once.
  function start(cmd, args, options, onValue, onFailure) {
    const okId = freshId(-1);
    const errorId = freshId(okId);
    const entry = { ok: okId, error: errorId, onValue, onFailure };
    callbacks.set(okId, entry);
    callbacks.set(errorId, entry);
    if (transport !== null) {
      send(entry, cmd, args, options);
      return;
    }
    waiting[waitingTail++] = { entry, cmd, args, options };
    if (!probing) chooseTransport();
  }

  function call(cmd, args = {}, options) {
    return new PromiseCtor((resolve, reject) => start(cmd, args, options, resolve, reject));
  }

  const ignore = () => {};

  // Replies from the bridge's world: "<+|-><j|t><callback>:<text>" (success or failure; JSON to
  // parse or plain text; the call's success id), or an object for a reply of bytes.
  function settleReply(ok, json, callback, value) {
    const entry = entryOf(callback);
    if (entry === undefined) return;
    if (json) {
      try {
        value = parse(value);
      } catch (failure) {
        settle(entry, false, "the reply could not be read: " + describe(failure));
        return;
      }
    }
    settle(entry, ok, value);
  }
  function settleNow(ok, callback, value) {
    const entry = entryOf(callback);
    if (entry !== undefined) settle(entry, ok, value);
  }

  // Inside the dispatch of a reply in text form. Settling with a primitive runs no page code (a
  // promise takes it without looking for "then"), and neither does rejecting, so those settle
  // here. Resolving with an object reads its "then", which the page may have put on a
  // prototype, and describing a parse failure reads its name and message: both wait until the
  // dispatch has ended.
  function takeTextReply(reply) {
    const ok = reply[0] === "+";
    const json = reply[1] === "j";
    const colon = apply(stringIndexOf, reply, [":", 2]);
    const callback = +apply(stringSlice, reply, [2, colon]);
    const text = apply(stringSlice, reply, [colon + 1]);
    let value = text;
    if (json) {
      try {
        value = parse(text);
      } catch (_) {
        later(() => settleReply(ok, true, callback, text));
        return;
      }
    }
    if (ok && value !== null && typeof value === "object") {
      later(() => settleNow(true, callback, value));
      return;
    }
    settleNow(ok, callback, value);
  }
  // The listener settles what runs no page code and queues the rest, a reply of bytes included
  // (an ArrayBuffer is an object), for after the dispatch.
  apply(listen, privateTarget, ["reply", (event) => {
    const reply = detailOf(event);
    if (typeof reply === "string") {
      takeTextReply(reply);
      return;
    }
    later(() => settleReply(reply.ok === true, false, +reply.callback, reply.value));
  }]);
  // Calls the bridge's world makes for the page (drag regions): the command name alone.
  apply(listen, privateTarget, ["command", (event) => {
    const command = detailOf(event);
    if (typeof command !== "string") return;
    later(() => start(command, {}, undefined, ignore, ignore));
  }]);

  // Finding the other half: whichever script runs second completes the exchange, both before
  // any page script, and both stop listening on the document once it is done.
  const offer = () => {
    const init = record();
    init.relatedTarget = privateTarget;
    apply(dispatch, doc, [new MouseEventCtor(CONNECT_EVENT, init)]);
  };
  apply(listen, privateTarget, ["ready", () => {
    bridge = privateTarget;
    apply(unlisten, doc, [HELLO_EVENT, offer]);
  }]);
  apply(listen, doc, [HELLO_EVENT, offer]);
  offer();

  defineProperty(win, PAGE_OBJECT, {
    value: freeze({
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
  win.print = function print() {
    return call("plugin:webview|print");
  };
})();
