/*
 * Turns a failed page load into one log line and an HTML page. The handler writes the line, draws
 * a nonce and returns the page; both take their heading from failure_words(), so they agree on the
 * kind of failure. The address and the message reach the page through html_text(), while the fixed
 * words and the nonce go in as they are. The handler keeps nothing between failures.
 */
#include "src/window/load_error_page.h"

#include <random>

#include "lib/base/line_escape.h"
#include "lib/base/utf8.h"
#include "src/diagnostics/bench_log.h"
#include "src/shell/load_retry.h"

namespace qorva::window {

// The views point at string literals, so the result stays valid after the call. The page takes
// these texts unescaped, so they must stay free of markup characters such as < and &.
FailureWords failure_words(shell::LoadFailureKind kind) {
  switch (kind) {
    case shell::LoadFailureKind::Offline:
      return {"No network connection",
              "This computer is not connected to a network. The page loads again by itself when the "
              "network is back."};
    case shell::LoadFailureKind::HostNotFound:
      return {"The server could not be found",
              "The name of the server is not known, or names cannot be looked up right now. Check the "
              "network connection; the page is tried again by itself."};
    case shell::LoadFailureKind::NoAnswer:
      return {"The server does not answer",
              "The server refused the connection or did not answer in time. It may be down or "
              "restarting; the page is tried again by itself."};
    case shell::LoadFailureKind::Certificate:
      return {"The connection is not secure",
              "The server's certificate is not trusted, so the page was not loaded. Nothing was sent "
              "to the server. The page loads only once the server presents a trusted certificate."};
    // Leaves the switch for the general words below, where a value outside the enumerators would
    // end up too.
    case shell::LoadFailureKind::Other: break;
  }
  return {"The page could not be loaded",
          "Something went wrong while loading the page; it is tried again by itself."};
}

std::string html_text(std::string_view text, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Step step = utf8_step(text, i);
    std::string_view piece;
    if (!step.valid) {
      piece = "\xEF\xBF\xBD";
    } else {
      const char c = text[i];
      switch (c) {
        case '&': piece = "&amp;"; break;
        case '<': piece = "&lt;"; break;
        case '>': piece = "&gt;"; break;
        case '"': piece = "&quot;"; break;
        case '\'': piece = "&#39;"; break;
        default:
          // The cast matters where char is signed: the lead byte of a multi-byte character would
          // be negative there, count as below 0x20 and be dropped.
          if ((static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n') || c == 0x7F) {
            piece = "";
          } else {
            piece = text.substr(i, step.length);
          }
      }
    }
    i += step.length;
    // The limit counts escaped output, and a piece goes in whole or not at all, so no character
    // reference is cut in half. With limit 5, "a&b" gives "a…", since 1 byte plus the 5 of "&amp;"
    // is over 5. The ellipsis comes on top of the limit.
    if (out.size() + piece.size() > limit) {
      out += "\xE2\x80\xA6";  // …
      break;
    }
    out += piece;
  }
  return out;
}

std::string load_error_page(const shell::LoadFailure& failure, std::string_view nonce) {
  const FailureWords words = failure_words(failure.kind);
  const std::string nonce_text(nonce);
  std::string page =
      "<!doctype html><html><head><meta charset=\"utf-8\">"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
      "script-src 'nonce-" +
      nonce_text +
      "'; base-uri 'none'; form-action 'none'\">"
      "<title>QORVA Studio</title><style>"
      "body{margin:0;height:100vh;display:grid;place-items:center;background:#07070b;color:#eee;"
      "font:16px system-ui,sans-serif}"
      "main{max-width:40em;padding:24px}h1{font-size:24px;margin:0 0 12px}"
      "p{line-height:1.5;margin:0 0 12px}.detail{color:#aaa;font-size:13px;overflow-wrap:anywhere}"
      ".button{display:inline-block;margin-top:8px;padding:8px 24px;border-radius:6px;background:#3a6df0;"
      "color:#fff;text-decoration:none}.button:focus{outline:2px solid #9bb7ff;outline-offset:2px}</style></head><body><main>"
      "<h1>";
  page.append(words.heading).append("</h1><p>").append(words.explanation).append("</p>");
  page += "<p class=\"detail\">" + html_text(failure.detail) + "</p>";
  page += "<p class=\"detail\">" + html_text(failure.uri) + "</p>";
  // The link target is escaped like the texts above but has no length limit: a shortened address
  // would make Retry load something else.
  page += R"(<a id="retry" class="button" href=")" +
          html_text(shell::retry_link(failure.uri), std::string::npos) +
          R"(">Retry</a></main><script nonce=")" + nonce_text +
          R"(">document.getElementById("retry").focus();</script></body></html>)";
  return page;
}

std::string load_failure_line(const shell::LoadFailure& failure) {
  const FailureWords words = failure_words(failure.kind);
  // The bound applies to the raw text, before escaping can lengthen it.
  return "[window] the page " + escape_controls(utf8_prefix(failure.uri, kMaxShownBytes)) +
         " did not load: " + std::string(words.heading) + ": " +
         escape_controls(utf8_prefix(failure.detail, kMaxShownBytes));
}

shell::LoadFailedHandler make_load_failure_handler() {
  return [](const shell::WindowRef&, const shell::LoadFailure& failure) {
    diagnostics::BenchLog::error_line(load_failure_line(failure));
    static constexpr char kHex[] = "0123456789abcdef";
    std::random_device random;
    std::string nonce;
    // Each draw gives two digits, low half first: a low byte of 0x3A adds "a3". Eight draws make
    // 16 hex digits, which need no escaping in the script's attribute or in the policy.
    for (int i = 0; i < 8; ++i) {
      const auto value = random();
      nonce += kHex[value & 0xF];
      nonce += kHex[(value >> 4) & 0xF];
    }
    return load_error_page(failure, nonce);
  };
}

}  // namespace qorva::window
