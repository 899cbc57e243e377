// The two custom schemes the bare bench programs serve: "barepage" for the page and "bare" for
// the calls, so every call crosses origins as the shell's do, answered with an open CORS header.
#pragma once

#include <string.h>
#include <webkit/webkit.h>

// Finishes `request` with status 200 and `body`, which must outlive the response (a literal, or
// text kept for the whole run): it is not copied.
static inline void bare_respond(WebKitURISchemeRequest* request, const char* type, const char* body) {
  GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)strlen(body), NULL);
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

// Registers "bare" (calls; secure and CORS-enabled) and "barepage" (the page; secure) on the
// default context.
static inline void bare_register_schemes(WebKitURISchemeRequestCallback on_call,
                                         WebKitURISchemeRequestCallback on_page) {
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare", on_call, NULL, NULL);
  webkit_web_context_register_uri_scheme(context, "barepage", on_page, NULL, NULL);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare");
  webkit_security_manager_register_uri_scheme_as_secure(security, "barepage");
}
