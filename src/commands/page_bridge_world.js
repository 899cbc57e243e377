// The bridge's own half of the page bridge, injected by the shell at document start into the top
// frame of every page the main window loads, in the bridge's own script world. The page's
// scripts share the document with it but none of its objects: they cannot read the bridge key
// below, replace a built-in it uses, post to its message channel (registered for this world
// only) or change what it reads as its document's address.
//
// It sends the calls that the page's half (page_bridge.js) hands it over their private event
// target, by the private scheme or by the message channel, and hands scheme replies back (the
// shell answers a message by calling the page object's runCallback in the page). A call on
// the message channel carries the address of the document that made it, read from that document
// here at the moment of the call: the shell judges the call by it, whatever the web view shows
// by the time the message arrives. A scheme request is never sent a second time.
//
// Each quoted placeholder below (a QORVA_ name between double at-signs) is replaced by the shell
// with a JSON string literal before the script is injected (page_bridge.cpp).
(function () {
  "use strict";

  const KEY = "@@QORVA_BRIDGE_KEY@@";
  const SCHEME_BASE = "@@QORVA_SCHEME_BASE@@";
  const CALLBACK_HEADER = "@@QORVA_CALLBACK_HEADER@@";
  const ERROR_HEADER = "@@QORVA_ERROR_HEADER@@";
  const KEY_HEADER = "@@QORVA_KEY_HEADER@@";
  const RESULT_HEADER = "@@QORVA_RESULT_HEADER@@";
  const CHANNEL = "@@QORVA_CHANNEL@@";
  const HELLO_EVENT = "@@QORVA_HELLO_EVENT@@";
  const CONNECT_EVENT = "@@QORVA_CONNECT_EVENT@@";
  const DRAG_ATTRIBUTE = "data-qorva-drag-region";

  // The document this script was injected into; its address is the caller's address.
  const doc = document;
  const channel = window.webkit.messageHandlers[CHANNEL];

  // The page's half, once it has offered its private event target.
  let page = null;

  // One event carries every small reply back, as on the way there (see page_bridge.js).
  const SHARED_DETAIL = 16384;
  const sharedEvent = new CustomEvent("reply");
  let sharedOut = false;

  function toPage(type, detail) {
    if (sharedOut || typeof detail !== "string" || detail.length > SHARED_DETAIL) {
      page.dispatchEvent(new CustomEvent(type, { detail }));
      return;
    }
    sharedOut = true;
    try {
      sharedEvent.initCustomEvent(type, false, false, detail);
      page.dispatchEvent(sharedEvent);
    } finally {
      sharedOut = false;
    }
  }

  // A reply crosses back as a string (see page_bridge.js), bytes as an object; either names the
  // call by its success id.
  function reply(call, ok, value, json) {
    if (typeof value !== "string") {
      toPage("reply", { ok, callback: call.callback, value });
      return;
    }
    toPage("reply", (ok ? "+" : "-") + (json ? "j" : "t") + call.callback + ":" + value);
  }

  // The JSON body of the next scheme call in string form, which the page's half hands over on
  // its own just before the call.
  let nextBody = "";

  // A scheme call from the page's half, from its string form (see page_bridge.js) or as it came.
  // The ids stay the decimal text they came as: that is what their headers carry.
  function readSchemeCall(detail) {
    if (typeof detail !== "string") return detail;
    const first = detail.indexOf(":");
    const second = detail.indexOf(":", first + 1);
    const third = detail.indexOf(":", second + 1);
    const end = third + 1 + Number(detail.slice(second + 1, third));
    const body = detail[0] === "i" ? detail.slice(end) : nextBody;
    nextBody = "";
    return {
      callback: detail.slice(1, first),
      error: detail.slice(first + 1, second),
      cmd: detail.slice(third + 1, end),
      type: "application/json",
      body,
    };
  }

  // Each command's address, kept once made: a page calls few commands, many times. Only short
  // names are kept, and the cache starts over past a bound, so a page that names ever new or
  // ever longer commands cannot make it grow.
  const addresses = new Map();
  function addressOf(command) {
    let address = addresses.get(command);
    if (address === undefined) {
      // encodeURIComponent refuses an unpaired surrogate in the command.
      address = SCHEME_BASE + encodeURIComponent(command);
      if (command.length <= 128) {
        if (addresses.size >= 256) addresses.clear();
        addresses.set(command, address);
      }
    }
    return address;
  }

  function sendByScheme(call) {
    const own = {
      "Content-Type": call.type,
      [CALLBACK_HEADER]: String(call.callback),
      [ERROR_HEADER]: String(call.error),
      [KEY_HEADER]: KEY,
    };
    let headers = own;
    if (call.headers) {
      headers = new Headers();
      for (let i = 0; i < call.headers.count; i++) {
        const [name, value] = call.headers[i];
        headers.append(name, value);
      }
      // The bridge's own headers win over any the page passed, whatever their letter case.
      for (const name of Object.keys(own)) headers.set(name, own[name]);
    }
    // The request ended without a reply: the page navigated, or the view refused it. The shell
    // may or may not have run the call; it is not sent again on either transport.
    const failed = (failure) =>
      reply(call, false, `the request for ${call.cmd} ended without a reply (${failure})`, false);
    const answered = (response) => {
      try {
        const ok = response.headers.get(RESULT_HEADER) === "ok";
        let type = response.headers.get("Content-Type") || "";
        if (type !== "application/json") type = type.split(",")[0].trim();
        if (type === "application/json") {
          response.text().then((text) => reply(call, ok, text, true), failed);
        } else if (type === "text/plain") {
          response.text().then((text) => reply(call, ok, text, false), failed);
        } else {
          response.arrayBuffer().then((bytes) => reply(call, ok, bytes, false), failed);
        }
      } catch (failure) {
        failed(failure);
      }
    };
    fetch(addressOf(call.cmd), { method: "POST", body: call.body, headers }).then(answered, failed);
  }

  // The key first, so the shell can check it before reading the rest; the caller's address
  // last, where it wins over anything of the same name before it. In between, the members the
  // page's half wrote from the call (command, ids, payload, options), all JSON texts.
  const KEY_MEMBER = '{"key":' + JSON.stringify(KEY);

  function sendByMessage(members) {
    channel.postMessage(KEY_MEMBER + members + ',"url":' + JSON.stringify(doc.URL) + "}");
  }

  function onCall(event) {
    const detail = event.detail;
    if (typeof detail === "string" && detail[0] === ",") {
      sendByMessage(detail);
      return;
    }
    const call = readSchemeCall(detail);
    try {
      sendByScheme(call);
    } catch (failure) {
      reply(call, false, `the call to ${call.cmd} could not be sent: ${failure}`, false);
    }
  }

  // Finding the other half (see page_bridge.js): the page's half answers this hello, or offers
  // its target on its own when it runs second.
  function onConnect(event) {
    const offered = event.relatedTarget;
    if (!offered) return;
    doc.removeEventListener(CONNECT_EVENT, onConnect);
    page = offered;
    page.addEventListener("body", (bodyEvent) => {
      nextBody = bodyEvent.detail;
    });
    page.addEventListener("call", onCall);
    page.dispatchEvent(new CustomEvent("ready"));
  }
  doc.addEventListener(CONNECT_EVENT, onConnect);
  doc.dispatchEvent(new CustomEvent(HELLO_EVENT));

  // Drag regions: a left press on a marked element asks the shell to move the window (single
  // press) or toggle maximise (double press). The press never reaches the page: this listener
  // was registered before any of the page's.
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
      if (page !== null) toPage("command", { cmd: "plugin:window|" + command });
    },
    true,
  );
})();
