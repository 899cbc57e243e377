#include "src/platform/gtk/scheme.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <new>
#include <utility>

#include "lib/base/ascii.h"
#include "src/platform/gtk/gobject_ptr.h"
#include "src/platform/gtk/main_thread.h"

namespace qorva::platform::gtk {
namespace {

// The defaulted comparison orders by context address and then by name, which gives std::map its
// key order.
struct Registered {
  WebKitWebContext* context;
  std::string name;
  auto operator<=>(const Registered&) const = default;
};

// Scheme registrations per context, with the flags they were made with. Main thread only.
std::map<Registered, shell::SchemeFlags>& registrations() {
  static std::map<Registered, shell::SchemeFlags> table;
  return table;
}

// A lowercase letter, then lowercase letters, digits, plus, minus or dot: "my-app" passes, while
// "MyApp", "1app" and an empty name fail.
bool valid_scheme_name(std::string_view name) {
  if (name.empty() || !(name[0] >= 'a' && name[0] <= 'z')) return false;
  return std::ranges::all_of(name, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
  });
}

bool reserved_scheme(std::string_view name) {
  static constexpr std::string_view kReserved[] = {"http", "https",      "file", "about", "data",
                                                   "blob", "javascript", "ws",   "wss",   "ftp"};
  // An exact match is enough because the caller has already refused capitals through
  // valid_scheme_name.
  return std::ranges::find(kReserved, name) != std::end(kReserved);
}

// The response body as GBytes that own it: the body is handed over, not copied.
GBytes* bytes_of(std::vector<std::uint8_t> body) {
  if (body.empty()) return g_bytes_new(nullptr, 0);
  // The vector moves to the heap so that its data stays put until the last GBytes reference is
  // gone, which may be long after finish() returns.
  auto* owned = new std::vector<std::uint8_t>(std::move(body));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer data) { delete static_cast<std::vector<std::uint8_t>*>(data); }, owned);
}

void finish(WebKitURISchemeRequest* request, shell::SchemeResponse response) {
  QORVA_ASSERT_MAIN_THREAD();
  // Taken before the move on the next line empties the body.
  const auto size = static_cast<gint64>(response.body.size());
  GBytes* bytes = bytes_of(std::move(response.body));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
  // The stream keeps its own reference to the bytes.
  g_bytes_unref(bytes);
  GObjectPtr<WebKitURISchemeResponse> reply(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(reply.get(), static_cast<guint>(response.status), nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : response.headers) {
    // Append, not replace, so a header that occurs several times keeps all its values.
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    // Pages read the content type from the header list, WebKit from the response itself.
    if (ascii_iequals(name, "Content-Type")) {
      webkit_uri_scheme_response_set_content_type(reply.get(), value.c_str());
    }
  }
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

// Ends the request with an error, so the page sees a failed load instead of waiting for an answer.
void finish_unhandled(WebKitURISchemeRequest* request) {
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no handler for this web view");
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

// Copies the request body out of WebKit; runs only when the handler reads it. Most bodies are
// small: they are read on the stack first and cost one allocation of their own size. A larger
// one continues in a buffer that is never zero-filled and whose growth remaps rather than
// copies what was read.
ByteBuffer read_body(WebKitURISchemeRequest* request) {
  QORVA_ASSERT_MAIN_THREAD();
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return {};
  // NOLINTNEXTLINE(cppcoreguidelines-pro-type-member-init): only the bytes read are used
  std::array<std::uint8_t, 8192> first;
  std::size_t held = 0;
  while (held < first.size()) {
    const gssize got =
        g_input_stream_read(stream.get(), first.data() + held, first.size() - held, nullptr, nullptr);
    // Zero means the end and a negative result an error; both return the bytes held so far. A body
    // of 5,000 bytes ends here, but one of exactly 8,192 fills the array before its end is seen
    // and continues below.
    if (got <= 0) return ByteBuffer(std::span<const std::uint8_t>(first.data(), held));
    held += static_cast<std::size_t>(got);
  }
  constexpr std::size_t kMore = std::size_t{64} * 1024;
  ByteBuffer body;
  // Asks for 8,192 + 65,536 = 73,728 bytes, which leaves 64 KiB for reading once the first part is
  // copied in.
  if (!body.reserve_more(held + kMore)) throw std::bad_alloc();
  std::memcpy(body.spare(), first.data(), held);
  body.commit(held);
  for (;;) {
    // Room for 32 KiB is requested before each read, since a read into no space would return zero
    // and look like the end of the body.
    if (!body.reserve_more(kMore / 2)) throw std::bad_alloc();
    const gssize got = g_input_stream_read(stream.get(), body.spare(), body.spare_size(), nullptr, nullptr);
    if (got <= 0) break;
    body.commit(static_cast<std::size_t>(got));
  }
  return body;
}

// The length of the request body, found by skipping through it rather than copying it out: a
// request refused on its headers costs no copy of its body.
std::size_t body_size(WebKitURISchemeRequest* request) {
  QORVA_ASSERT_MAIN_THREAD();
  GObjectPtr<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (!stream) return 0;
  if (G_IS_SEEKABLE(stream.get()) && g_seekable_can_seek(G_SEEKABLE(stream.get())) &&
      g_seekable_seek(G_SEEKABLE(stream.get()), 0, G_SEEK_END, nullptr, nullptr)) {
    return static_cast<std::size_t>(std::max<goffset>(0, g_seekable_tell(G_SEEKABLE(stream.get()))));
  }
  std::size_t size = 0;
  for (;;) {
    const gssize skipped = g_input_stream_skip(stream.get(), G_MAXSSIZE, nullptr, nullptr);
    if (skipped <= 0) return size;
    size += static_cast<std::size_t>(skipped);
  }
}

void collect_header(const char* name, const char* value, gpointer data) {
  static_cast<shell::HeaderList*>(data)->emplace_back(name, value);
}

void dispatch(WebKitURISchemeRequest* request, gpointer) {
  auto core = GtkWebViewCore::of(webkit_uri_scheme_request_get_web_view(request));
  const char* scheme = webkit_uri_scheme_request_get_scheme(request);
  if (!core || scheme == nullptr) return finish_unhandled(request);
  auto found = core->schemes().find(std::string_view(scheme));
  if (found == core->schemes().end()) return finish_unhandled(request);

  shell::SchemeRequest incoming;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  incoming.method = method != nullptr ? method : "GET";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  incoming.uri = uri != nullptr ? uri : "";
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(headers, collect_header, &incoming.headers);
  }
  auto held = GObjectPtr<WebKitURISchemeRequest>::ref(request);
  incoming.body =
      shell::SchemeBody([held] { return read_body(held.get()); }, [held] { return body_size(held.get()); });
  shell::SchemeResponder responder(std::make_shared<shell::SchemeResponder::State>(
      [held](shell::SchemeResponse response) { finish(held.get(), std::move(response)); }));
  // Copy the handler: it may replace the view's table while it runs.
  shell::SchemeHandler handler = found->second;
  handler(std::move(incoming), shell::WebViewRef(core), std::move(responder));
}

}  // namespace

// The checks come before any change, so a refused registration leaves both the context's and the
// view's tables as they were.
Result<void> register_view_scheme(GtkWebViewCore& core, std::string name, shell::SchemeFlags flags,
                                  shell::SchemeHandler handler) {
  QORVA_ASSERT_MAIN_THREAD();
  if (!valid_scheme_name(name)) return fail("invalid URI scheme name: " + name);
  if (reserved_scheme(name)) return fail("URI scheme " + name + " belongs to the web view");
  if (core.schemes().contains(name)) return fail("URI scheme " + name + " is already registered");

  WebKitWebContext* context = webkit_web_view_get_context(core.view());
  Registered key{context, name};
  auto& table = registrations();
  if (auto known = table.find(key); known != table.end()) {
    // These flags apply to the whole context, so a second view has to ask for the same ones. If
    // the first registered "app" as secure, a view that wants it without secure gets an error;
    // with equal flags only its handler is added.
    if (known->second.secure != flags.secure || known->second.cors_enabled != flags.cors_enabled) {
      return fail("URI scheme " + name + " is already registered with other flags");
    }
  } else {
    webkit_web_context_register_uri_scheme(context, name.c_str(), dispatch, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    if (flags.secure) webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    if (flags.cors_enabled) {
      webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
    }
    // Recorded so that the next view in this context skips the WebKit registration. The key has
    // its own copy of the name, which is still needed below.
    table.emplace(std::move(key), flags);
  }
  core.schemes().emplace(std::move(name), std::move(handler));
  return {};
}

}  // namespace qorva::platform::gtk
