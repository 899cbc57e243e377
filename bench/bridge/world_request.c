// What WebKit charges for a request made from an isolated script world: one bare GTK 4 +
// WebKitGTK 6.0 program, one page, the same fetch loop run from the page's own world and from an
// isolated world (where the shell's bridge keeps its key), in alternating blocks.
//
// Each round runs four blocks in the order page, world, world, page, so a drift of the machine's
// speed within the round falls on both sides alike; the round's ratio is the world's calls per
// second over the page's. Printed: each round's ratio and their median, one call at a time and
// with 16 in flight. The handler reads the body and answers "null", as the raw scheme peer does,
// without writing lines; no bridge script runs.
//
//   world-request [rounds]

#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit/webkit.h>

#include "bare_scheme.h"

// The loop both worlds run: `calls` POSTs of a small JSON body, `inflight` at a time.
#define BLOCK_JS                                                                               \
  "const callOnce = () => fetch('bare://localhost/call', {method: 'POST',\n"                   \
  "    headers: {'Content-Type': 'application/json'}, body: '{\"data\":\"x\"}'})\n"            \
  "  .then((r) => r.json());\n"                                                                \
  "async function block(calls, inflight) {\n"                                                  \
  "  let started = 0;\n"                                                                       \
  "  const lane = async () => { while (started < calls) { started++; await callOnce(); } };\n" \
  "  const from = performance.now();\n"                                                        \
  "  await Promise.all(Array.from({length: inflight}, lane));\n"                               \
  "  return performance.now() - from;\n"                                                       \
  "}\n"

// The isolated world's half: runs a block when the page asks (parameters and result pass through
// DOM attributes, which both worlds share; script objects do not cross).
static const char kWorldScript[] = BLOCK_JS
    "document.addEventListener('probe-run', async () => {\n"
    "  const root = document.documentElement;\n"
    "  const ms = await block(Number(root.dataset.calls), Number(root.dataset.inflight));\n"
    "  root.dataset.ms = String(ms);\n"
    "  document.dispatchEvent(new Event('probe-done'));\n"
    "});\n";

static const char kPageHtml[] =
    "<!doctype html><meta charset=utf-8><title>world request</title><script>\n" BLOCK_JS
    "const say = (text) => window.webkit.messageHandlers.probe.postMessage(text);\n"
    "const inWorld = (calls, inflight) => new Promise((resolve) => {\n"
    "  const root = document.documentElement;\n"
    "  root.dataset.calls = String(calls);\n"
    "  root.dataset.inflight = String(inflight);\n"
    "  document.addEventListener('probe-done', () => resolve(Number(root.dataset.ms)), {once: true});\n"
    "  document.dispatchEvent(new Event('probe-run'));\n"
    "});\n"
    "const median = (xs) => [...xs].sort((a, b) => a - b)[xs.length >> 1];\n"
    "async function run() {\n"
    "  const rounds = Number(new URLSearchParams(location.search).get('rounds'));\n"
    "  await block(300, 1); await inWorld(300, 1); await block(600, 16); await inWorld(600, 16);\n"
    "  for (const [inflight, calls] of [[1, 1000], [16, 3000]]) {\n"
    "    const ratios = [], pageRates = [], worldRates = [];\n"
    "    for (let r = 0; r < rounds; r++) {\n"
    "      const page1 = await block(calls, inflight);\n"
    "      const world = await inWorld(calls, inflight) + await inWorld(calls, inflight);\n"
    "      const page = page1 + await block(calls, inflight);\n"
    "      ratios.push(page / world);\n"
    "      pageRates.push(2000 * calls / page);\n"
    "      worldRates.push(2000 * calls / world);\n"
    "    }\n"
    "    const label = inflight === 1 ? 'one at a time' : inflight + ' in flight';\n"
    "    say(`${label}: page ${median(pageRates).toFixed(0)} calls/s, world ${median(worldRates).toFixed(0)}` +\n"
    "        ` calls/s; world/page per round ${ratios.map((x) => x.toFixed(2)).join(' ')};` +\n"
    "        ` median ${median(ratios).toFixed(2)}x`);\n"
    "  }\n"
    "  say('done');\n"
    "}\n"
    "run().catch((e) => { say('failed: ' + e); say('done'); });\n"
    "</script>";

static GMainLoop* loop;
static int results, failures;

static void on_call(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body != NULL) {
    char bytes[4096];
    while (g_input_stream_read(body, bytes, sizeof bytes, NULL, NULL) > 0) {
    }
    g_object_unref(body);
  }
  bare_respond(request, "application/json", "null");
}

static void on_page(WebKitURISchemeRequest* request, gpointer data) {
  (void)data;
  bare_respond(request, "text/html", kPageHtml);
}

static void on_probe(WebKitUserContentManager* manager, JSCValue* value, gpointer data) {
  (void)manager;
  (void)data;
  char* text = jsc_value_to_string(value);
  if (strcmp(text, "done") == 0) {
    g_main_loop_quit(loop);
  } else {
    printf("%s\n", text);
    fflush(stdout);
    if (strncmp(text, "failed", 6) == 0) {
      failures++;
    } else {
      results++;
    }
  }
  g_free(text);
}

static gboolean on_timeout(gpointer data) {
  (void)data;
  fprintf(stderr, "world-request: no result within the time limit\n");
  failures++;
  g_main_loop_quit(loop);
  return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? atoi(argv[1]) : 7;
  if (argc > 2 || rounds < 1 || rounds > 100) {
    fprintf(stderr, "usage: %s [rounds, 1 to 100]\n", argv[0]);
    return 2;
  }
  gtk_init();
  loop = g_main_loop_new(NULL, FALSE);
  bare_register_schemes(on_call, on_page);

  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  WebKitUserScript* script =
      webkit_user_script_new_for_world(kWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "probe", NULL, NULL);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  g_signal_connect(manager, "script-message-received::probe", G_CALLBACK(on_probe), NULL);
  webkit_user_content_manager_register_script_message_handler(manager, "probe", NULL);

  GtkWidget* window = gtk_window_new();
  WebKitWebView* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, NULL));
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
  char* address = g_strdup_printf("barepage://localhost/?rounds=%d", rounds);
  webkit_web_view_load_uri(view, address);
  g_free(address);
  gtk_window_present(GTK_WINDOW(window));
  g_timeout_add_seconds(600, on_timeout, NULL);
  g_main_loop_run(loop);
  return failures > 0 || results == 0 ? 1 : 0;
}
