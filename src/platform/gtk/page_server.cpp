/*
 * Serves the page table's files to WebKit over the program's own URI scheme. serve_pages registers
 * serve_page as the scheme's handler and marks the scheme secure. Each request then has to pass
 * is_own_uri, is looked up by its path in the table and is decompressed. It is answered with
 * status 200, the entry's MIME type and the content policy header. Any other host, an unknown path
 * or a damaged entry is finished with a not-found error instead.
 */
#include "platform/gtk/page_server.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "platform/gtk/gtk_shell.hpp"
#include "platform/gtk/page_table.hpp"

namespace plumora::gtk {

namespace {

void serve_page(WebKitURISchemeRequest* request, gpointer) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const PageEntry* entry =
        is_own_uri(webkit_uri_scheme_request_get_uri(request)) && path ? find_page(path) : nullptr;
    std::optional<std::string> body;
    if (entry) body = unpack_page(*entry);
    if (!body) {
        g_autoptr(GError) error =
            g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No page at %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, error);
        return;
    }
    // The body moves to the heap so the GBytes can point into it without a copy. The free function
    // deletes the string when the last reference to the bytes goes, which may be after this
    // handler has returned.
    auto* text = new std::string(std::move(*body));
    g_autoptr(GBytes) bytes = g_bytes_new_with_free_func(
        text->data(), text->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, text);
    g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(bytes);
    g_autoptr(WebKitURISchemeResponse) response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, entry->mime_type);
    // The policy header can only be sent through these headers; Content-Type is written here as
    // well as by set_content_type above.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Security-Policy", CONTENT_POLICY);
    soup_message_headers_append(headers, "Content-Type", entry->mime_type);
    webkit_uri_scheme_response_set_http_headers(response, headers);
    webkit_uri_scheme_request_finish_with_response(request, response);
}

}  // namespace

bool is_own_uri(const char* uri) {
    if (!uri) return false;
    std::string_view u(uri);
    return u == PAGE_ORIGIN ||
           (u.size() > PAGE_ORIGIN.size() && u.substr(0, PAGE_ORIGIN.size()) == PAGE_ORIGIN &&
            (u[PAGE_ORIGIN.size()] == '/' || u[PAGE_ORIGIN.size()] == '?'));
}

void serve_pages(WebKitWebContext* context) {
    // No user data and no destroy notify: serve_page reads everything it needs from the request
    // and the table.
    webkit_web_context_register_uri_scheme(context, std::string(PAGE_SCHEME).c_str(), serve_page,
                                           nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security,
                                                          std::string(PAGE_SCHEME).c_str());
}

}  // namespace plumora::gtk
