// The peers of the bridge benchmark: a bare GTK 4 + WebKitGTK 6.0 program that does what
// bench_report does (take one call carrying {"data": text}, write "[bench] <text>" and a line
// feed to standard output, answer null) with nothing else, over one of three raw transports:
//
//   scheme        fetch POST to a custom scheme; the handler reads the whole body and finishes
//                 the request with the JSON text "null".
//   message       a reply-capable script-message handler: postMessage() returns a promise that
//                 the handler settles with webkit_script_message_reply_return_value(null).
//   message-eval  a plain script-message handler that answers by evaluating a script in the
//                 page (window.bareReply(id, null)), the path the shell's wire format uses.
//
// The page (bench_page.js plus a little glue) is served from a second scheme, so the calls are
// cross-origin, as the shell's are. Control lines from the page (marks, the result) arrive on
// a separate channel and are written as "[bench] <text>" too.
//
//   bare-webview <scheme|message|message-eval> <query string> <frontend/bench_page.js>

#define _GNU_SOURCE  // memmem
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include "bare_scheme.h"

static char* page_html;

// Writes "[bench] <text>\n" in one call, without copying the text.
static void bench_line(const char* text, size_t size) {
  struct iovec parts[3] = {{(void*)"[bench] ", 8}, {(void*)text, size}, {(void*)"\n", 1}};
  size_t left = 8 + size + 1;
  int first = 0;
  while (left > 0) {
    ssize_t n = writev(1, parts + first, 3 - first);
    if (n <= 0) return;
    left -= (size_t)n;
    while (first < 3 && (size_t)n >= parts[first].iov_len) n -= (ssize_t)parts[first++].iov_len;
    if (first < 3) {
      parts[first].iov_base = (char*)parts[first].iov_base + n;
      parts[first].iov_len -= (size_t)n;
    }
  }
}

// The text of {"data":"..."} (the benchmark's payloads need no escapes), else the whole body.
static void write_data(const char* body, size_t size) {
  static const char head[] = "{\"data\":\"";
  const char* data = memmem(body, size, head, sizeof head - 1);
  if (data != NULL && size >= 2 && body[size - 2] == '"' && body[size - 1] == '}') {
    data += sizeof head - 1;
    bench_line(data, (size_t)(body + size - 2 - data));
  } else {
    bench_line(body, size);
  }
}

static void on_call(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body != NULL) {
    size_t size = 0, capacity = 1 << 16;
    char* bytes = g_malloc(capacity);
    for (;;) {
      if (capacity - size < (1 << 15)) bytes = g_realloc(bytes, capacity *= 2);
      gssize got = g_input_stream_read(body, bytes + size, capacity - size, NULL, NULL);
      if (got <= 0) break;
      size += (size_t)got;
    }
    write_data(bytes, size);
    g_free(bytes);
    g_object_unref(body);
  }
  bare_respond(request, "application/json", "null");
}

static void on_page(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  bare_respond(request, "text/html", page_html);
}

static gboolean on_message_with_reply(WebKitUserContentManager* manager, JSCValue* value,
                                      WebKitScriptMessageReply* reply, gpointer data) {
  (void)manager;
  (void)data;
  char* text = jsc_value_to_string(value);
  write_data(text, strlen(text));
  g_free(text);
  JSCValue* null = jsc_value_new_null(jsc_value_get_context(value));
  webkit_script_message_reply_return_value(reply, null);
  g_object_unref(null);
  return TRUE;
}

// {"id":N,"data":"..."}: writes the data and answers call N by evaluating a script.
static void on_message_eval(WebKitUserContentManager* manager, JSCValue* value, gpointer data) {
  (void)manager;
  char* text = jsc_value_to_string(value);
  const size_t size = strlen(text);
  const long id = strncmp(text, "{\"id\":", 6) == 0 ? strtol(text + 6, NULL, 10) : 0;
  const char* rest = strchr(text, ',');
  if (rest != NULL) {
    static const char head[] = ",\"data\":\"";
    const char* payload = rest + sizeof head - 1;
    if (strncmp(rest, head, sizeof head - 1) == 0 && size >= 2 && payload <= text + size - 2) {
      bench_line(payload, (size_t)(text + size - 2 - payload));
    }
  }
  g_free(text);
  char script[64];
  snprintf(script, sizeof script, "window.bareReply(%ld, null);", id);
  webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(data), script, -1, NULL, NULL, NULL, NULL, NULL);
}

static void on_control(WebKitUserContentManager* manager, JSCValue* value, gpointer data) {
  (void)manager;
  (void)data;
  char* text = jsc_value_to_string(value);
  bench_line(text, strlen(text));
  g_free(text);
}

static const char kGlue[] =
    "const post = window.webkit.messageHandlers;\n"
    "const waiting = new Map();\n"
    "let nextId = 1;\n"
    "window.bareReply = (id, value) => { const done = waiting.get(id); waiting.delete(id); done(value); };\n"
    "const transports = {\n"
    "  scheme: (data) => fetch('bare://localhost/bench_report', {method: 'POST',\n"
    "      headers: {'Content-Type': 'application/json'}, body: JSON.stringify({data})})\n"
    "    .then((r) => r.json()),\n"
    "  message: (data) => post.bare.postMessage(JSON.stringify({data})),\n"
    "  'message-eval': (data) => new Promise((resolve) => {\n"
    "    const id = nextId++; waiting.set(id, resolve);\n"
    "    post.bare.postMessage(JSON.stringify({id, data})); }),\n"
    "};\n"
    "runBench(transports[MODE], (text) => { post.barectl.postMessage(text); return Promise.resolve(); });\n";

int main(int argc, char** argv) {
  if (argc != 4 || (strcmp(argv[1], "scheme") != 0 && strcmp(argv[1], "message") != 0 &&
                    strcmp(argv[1], "message-eval") != 0)) {
    fprintf(stderr, "usage: %s <scheme|message|message-eval> <query> <bench_page.js>\n", argv[0]);
    return 2;
  }
  const char* mode = argv[1];
  char* measure = NULL;
  if (!g_file_get_contents(argv[3], &measure, NULL, NULL)) return 2;
  page_html = g_strdup_printf(
      "<!doctype html><meta charset=utf-8><title>bare</title><script>%s\nconst MODE = '%s';\n%s</script>",
      measure, mode, kGlue);

  gtk_init();
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  bare_register_schemes(on_call, on_page);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  GtkWidget* window = gtk_window_new();
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, NULL));
  if (strcmp(mode, "message") == 0) {
    g_signal_connect(manager, "script-message-with-reply-received::bare", G_CALLBACK(on_message_with_reply),
                     NULL);
    webkit_user_content_manager_register_script_message_handler_with_reply(manager, "bare", NULL);
  } else if (strcmp(mode, "message-eval") == 0) {
    g_signal_connect(manager, "script-message-received::bare", G_CALLBACK(on_message_eval), view);
    webkit_user_content_manager_register_script_message_handler(manager, "bare", NULL);
  }
  g_signal_connect(manager, "script-message-received::barectl", G_CALLBACK(on_control), NULL);
  webkit_user_content_manager_register_script_message_handler(manager, "barectl", NULL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  char* address = g_strconcat("barepage://localhost/?", argv[2], NULL);
  webkit_web_view_load_uri(view, address);
  g_free(address);
  gtk_window_present(GTK_WINDOW(window));
  g_main_loop_run(loop);  // the driver ends the process once it has the result
  return 0;
}
