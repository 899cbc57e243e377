// A page that replaces the built-ins the bridge could lean on, with stand-ins that note each use
// while a call of the page is in flight and otherwise behave as the originals. The bridge must
// work as before and use none of them, and its own headers must win over the page's. The outcome
// is reported with the page's title as its name.
(() => {
  const R = Reflect.apply;
  const construct = Reflect.construct;
  const defineOwn = Object.defineProperty;
  const describeOwn = Object.getOwnPropertyDescriptor;
  const thenOf = Promise.prototype.then;
  const later = window.setTimeout.bind(window);
  const hits = Object.create(null);
  let hitCount = 0;
  let watching = false;
  const note = (name) => { if (watching) hits[hitCount++] = name; };

  const wrap = (owner, name, label) => {
    const original = owner[name];
    if (typeof original !== "function") return;
    const standIn = function (...args) {
      note(label);
      return new.target ? construct(original, args, new.target) : R(original, this, args);
    };
    defineOwn(owner, name, { value: standIn, writable: true, configurable: true });
  };
  const methods = [
    ["Array.prototype", Array.prototype, ["includes", "indexOf", "push", "pop", "shift", "unshift", "slice",
      "splice", "map", "forEach", "join", "concat", "filter", Symbol.iterator]],
    ["String.prototype", String.prototype, ["toLowerCase", "toUpperCase", "split", "trim", "slice", "indexOf",
      "replace", "startsWith", "charCodeAt"]],
    ["Object", Object, ["keys", "create", "freeze", "defineProperty", "fromEntries", "entries", "assign",
      "getPrototypeOf", "getOwnPropertyDescriptor"]],
    ["JSON", JSON, ["stringify", "parse"]],
    ["Reflect", Reflect, ["apply", "construct"]],
    ["Function.prototype", Function.prototype, ["apply", "call", "bind"]],
    ["Promise.prototype", Promise.prototype, ["then", "catch", "finally"]],
    ["Promise", Promise, ["resolve", "reject"]],
    ["window", window, ["fetch", "encodeURIComponent", "setTimeout"]],
    ["Headers.prototype", Headers.prototype, ["get", "set", "append", "has"]],
    ["Response.prototype", Response.prototype, ["text", "json", "arrayBuffer"]],
    ["Map.prototype", Map.prototype, ["get", "set", "has", "delete", "forEach"]],
    ["Set.prototype", Set.prototype, ["has", "add"]],
    ["Crypto.prototype", Crypto.prototype, ["getRandomValues"]],
    ["EventTarget.prototype", EventTarget.prototype, ["dispatchEvent", "addEventListener", "removeEventListener"]],
    ["CustomEvent.prototype", CustomEvent.prototype, ["initCustomEvent"]],
    ["console", console, ["warn", "error", "log"]],
    ["Array", Array, ["from", "isArray", "of"]],
    ["ArrayBuffer", ArrayBuffer, ["isView"]],
    ["Uint8Array", Uint8Array, ["from"]],
  ];
  for (const [label, owner, names] of methods) {
    for (const name of names) wrap(owner, name, label + "." + String(name));
  }
  // Accessors for member names the bridge's own objects could have, on Object.prototype, and
  // for the members of the web objects it reads.
  const accessor = (proto, label, name) => {
    const own = describeOwn(proto, name);
    defineOwn(proto, name, {
      get() { note("get " + label + "." + name); return own && own.get ? R(own.get, this, []) : undefined; },
      set(v) { note("set " + label + "." + name); defineOwn(this, name, { value: v, writable: true, enumerable: true, configurable: true }); },
      configurable: true,
    });
  };
  for (const name of ["headers", "body", "method", "detail", "bubbles", "cancelable", "composed",
                      "relatedTarget", "key", "cmd", "callback", "error", "payload", "options", "type",
                      "value", "ok", "json", "id", "transport", "url", "count"]) {
    accessor(Object.prototype, "Object.prototype", name);
  }
  accessor(Array.prototype, "Array.prototype", "0");
  accessor(Array.prototype, "Array.prototype", "1");
  accessor(CustomEvent.prototype, "CustomEvent.prototype", "detail");
  accessor(MouseEvent.prototype, "MouseEvent.prototype", "relatedTarget");
  for (const name of ["headers", "ok", "status"]) accessor(Response.prototype, "Response.prototype", name);

  // One call while watching; the page's own waiting uses only what it kept before.
  const watch = (args, options) => new Promise((done) => {
    let finished = false;
    const end = (kind, value) => {
      if (finished) return;
      finished = true;
      watching = false;
      done({ kind, value });
    };
    watching = true;
    R(thenOf, qorvaStudio.call("bench_report", args, options),
      [(v) => end("resolved", v), (e) => end("rejected", typeof e === "string" ? e : "<not a string>")]);
    later(() => end("pending", null), 3000);
  });

  (async () => {
    // The page's first call also settles which transport the page uses.
    const first = await watch({ data: "trapped first" }, {});
    const second = await watch({ data: "trapped" }, {
      headers: { "qorva-bridge-key": "the page's own", "CONTENT-TYPE": "text/html", "X-Page": "1" },
    });
    const noted = [];
    for (let i = 0; i < hitCount; i++) defineOwn(noted, i, { value: hits[i], enumerable: true });
    await reportValue(document.title, { first, second, hits: noted });
  })();
})();
