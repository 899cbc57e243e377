// The peer of the bridge benchmark: a bare GTK 4 + WebKitGTK 6.0 program whose custom scheme
// answers every POST with the JSON text "null", and whose script-message handler answers by
// evaluating a script, nothing else. It loads the benchmark page from a second scheme (so the
// calls are cross-origin, as the shell's are), runs one transport and prints the page's result.
//
//   bare-webview <scheme|message> <calls> <warm-up> <frontend/bench_page.js>

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit/webkit.h>

static char* page_html;
static GMainLoop* loop;

static void respond(WebKitURISchemeRequest* request, const char* type, const char* body) {
  GInputStream* stream = g_memory_input_stream_new_from_data(g_strdup(body), (gssize)strlen(body), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)strlen(body));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "*");
  soup_message_headers_append(headers, "Content-Type", type);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_response_set_content_type(response, type);
  webkit_uri_scheme_response_set_status(response, 200, NULL);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

static void on_call(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  respond(request, "application/json", "null");
}

static void on_page(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  respond(request, "text/html", page_html);
}

static void on_message(WebKitUserContentManager* manager, JSCValue* value, gpointer data) {
  (void)manager;
  WebKitWebView* view = WEBKIT_WEB_VIEW(data);
  char* text = jsc_value_to_string(value);
  if (g_str_has_prefix(text, "result ")) {
    printf("%s\n", text + 7);
    fflush(stdout);
    g_main_loop_quit(loop);
  } else {
    webkit_web_view_evaluate_javascript(view, "window.bareReply(null);", -1, NULL, NULL, NULL, NULL,
                                        NULL);
  }
  g_free(text);
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s <scheme|message> <calls> <warm-up> <bench_page.js>\n", argv[0]);
    return 2;
  }
  char* measure = NULL;
  if (!g_file_get_contents(argv[4], &measure, NULL, NULL)) return 2;
  page_html = g_strdup_printf(
      "<!doctype html><meta charset=utf-8><title>bare</title><script>%s\n"
      "let pending = null;\n"
      "window.bareReply = (v) => { const p = pending; pending = null; p(v); };\n"
      "const viaScheme = () => fetch('bare://localhost/bench_report', {method: 'POST',"
      " headers: {'Content-Type': 'application/json'}, body: '{\"data\":\"\"}'}).then((r) => r.json());\n"
      "const viaMessage = () => new Promise((resolve) => { pending = resolve;"
      " window.webkit.messageHandlers.bare.postMessage('{\"data\":\"\"}'); });\n"
      "measureCalls('%s' === 'scheme' ? viaScheme : viaMessage, %d, %d).then((r) =>"
      " window.webkit.messageHandlers.bare.postMessage('result ' + JSON.stringify(r)));\n"
      "</script>",
      measure, argv[1], atoi(argv[2]), atoi(argv[3]));

  gtk_init();
  loop = g_main_loop_new(NULL, FALSE);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", on_call, NULL, NULL);
  webkit_web_context_register_uri_scheme(context, "barepage", on_page, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  webkit_security_manager_register_uri_scheme_as_secure(security, "barepage");

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  GtkWidget* window = gtk_window_new();
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, NULL));
  g_signal_connect(manager, "script-message-received::bare", G_CALLBACK(on_message), view);
  webkit_user_content_manager_register_script_message_handler(manager, "bare", NULL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, "barepage://localhost/");
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);
  return 0;
}
