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
// Who a call is from is this script's alone to say. On the message channel the key, the
// caller's address and the two callback ids lead the message, written here from this world's own
// values and serializer; the page's text follows them as one opaque JSON value and then the
// closing brace, and the shell reads the message with its length and refuses any other shape.
// On the scheme the key and the ids are headers set here and the caller is the Origin header the
// web view adds. Nothing the page writes can move a byte of either.
//
// No page code runs while an event on the private target is dispatched, in either direction:
// the listeners on it only copy what they were handed and queue the work for after the
// dispatch. The drag-region press acts on trusted presses only, so the page cannot start a
// dispatch towards its half at will.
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

  // A callback id as the shell reads it: the decimal text of an unsigned 32-bit number, or null
  // for anything else (which the page's half never sends).
  function idOf(value) {
    if (typeof value === "number") value = String(value);
    if (typeof value !== "string" || value.length === 0 || value.length > 10) return null;
    for (let i = 0; i < value.length; i++) {
      const digit = value.charCodeAt(i) - 48;
      if (digit < 0 || digit > 9 || (digit === 0 && i === 0 && value.length > 1)) return null;
    }
    return Number(value) <= 0xffffffff ? value : null;
  }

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

  // A scheme call from the page's half, from its string form (see page_bridge.js) or as it came;
  // null for a form the page's half never sends. The ids are the decimal text their headers
  // carry, checked here; the content type follows the body's kind.
  function readSchemeCall(detail, jsonBody) {
    if (typeof detail !== "string") {
      if (detail === null || typeof detail !== "object") return null;
      const body = detail.body;
      const bytes = body instanceof Uint8Array;
      if (!bytes && typeof body !== "string") return null;
      return {
        callback: idOf(detail.callback),
        error: idOf(detail.error),
        cmd: String(detail.cmd),
        type: bytes ? "application/octet-stream" : "application/json",
        body,
        headers: detail.headers,
      };
    }
    const first = detail.indexOf(":");
    const second = detail.indexOf(":", first + 1);
    const third = detail.indexOf(":", second + 1);
    const length = Number(detail.slice(second + 1, third));
    const end = third + 1 + length;
    if (third < 0 || !Number.isInteger(length) || length < 0 || end > detail.length) return null;
    return {
      callback: idOf(detail.slice(1, first)),
      error: idOf(detail.slice(first + 1, second)),
      cmd: detail.slice(third + 1, end),
      type: "application/json",
      body: detail[0] === "i" ? detail.slice(end) : jsonBody,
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
      [CALLBACK_HEADER]: call.callback,
      [ERROR_HEADER]: call.error,
      [KEY_HEADER]: KEY,
    };
    let headers = own;
    if (call.headers) {
      headers = new Headers();
      const count = Number(call.headers.count) >>> 0;
      for (let i = 0; i < count; i++) {
        const pair = call.headers[i];
        headers.append(String(pair[0]), String(pair[1]));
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

  // The message: {"key":<key>,"url":<caller>,"callback":<id>,"error":<id>,"call":<page text>},
  // in that order and no other. Everything before "call" is written here; the page's half hands
  // over "m<callback>:<error>:<call>", where <call> is the JSON object of the command, payload and
  // options, which goes in as it came and is followed only by the closing brace.
  const ENVELOPE_HEAD = '{"key":' + JSON.stringify(KEY) + ',"url":';
  let lastUrl = null;
  let lastUrlJson = "";

  function sendByMessage(detail, url) {
    const first = detail.indexOf(":");
    const second = first < 0 ? -1 : detail.indexOf(":", first + 1);
    const callback = idOf(detail.slice(1, first));
    const error = idOf(detail.slice(first + 1, second));
    if (second < 0 || callback === null || error === null) return;
    if (url !== lastUrl) {
      lastUrl = url;
      lastUrlJson = JSON.stringify(url);
    }
    channel.postMessage(ENVELOPE_HEAD + lastUrlJson + ',"callback":' + callback + ',"error":' + error +
      ',"call":' + detail.slice(second + 1) + "}");
  }

  function sendCall(detail, jsonBody, url) {
    if (typeof detail === "string" && detail[0] === "m") {
      sendByMessage(detail, url);
      return;
    }
    const call = readSchemeCall(detail, jsonBody);
    if (call === null || call.callback === null || call.error === null) return;
    try {
      sendByScheme(call);
    } catch (failure) {
      reply(call, false, `the call to ${call.cmd} could not be sent: ${failure}`, false);
    }
  }

  // Calls copied inside their dispatch, three entries each (detail, JSON body, caller's address),
  // sent by one microtask once the dispatch is over: a burst of calls costs one.
  const pendingCalls = [];
  let draining = false;

  function sendPendingCalls() {
    try {
      for (let i = 0; i < pendingCalls.length; i += 3) {
        try {
          sendCall(pendingCalls[i], pendingCalls[i + 1], pendingCalls[i + 2]);
        } catch (_) {
          // A message too large to post: the call stays unanswered, as a lost message would.
        }
      }
    } finally {
      pendingCalls.length = 0;
      draining = false;
    }
  }

  // Inside the dispatch: copy the call, its body and (for the message channel, where the
  // message carries it) the caller's address at this moment, nothing more.
  function onCall(event) {
    const detail = event.detail;
    const jsonBody = nextBody;
    nextBody = "";
    pendingCalls.push(detail, jsonBody, typeof detail === "string" && detail[0] === "m" ? doc.URL : "");
    if (!draining) {
      draining = true;
      queueMicrotask(sendPendingCalls);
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

  // Only a press the user made moves the window: a page's synthetic press is its own business.
  window.addEventListener(
    "mousedown",
    (event) => {
      if (!event.isTrusted || event.button !== 0 || !isDragRegion(event.target)) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      const command = event.detail === 2 ? "internal_toggle_maximize" : "start_dragging";
      if (page !== null) toPage("command", "plugin:window|" + command);
    },
    true,
  );
})();
