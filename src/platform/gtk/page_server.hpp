#pragma once

// The page server: the page table's files over the program's own URI scheme,
// each answer with the content policy, nothing for any other origin.

#include <webkit2/webkit2.h>

namespace plumora::gtk {

// Our own pages only: the scheme and the one host of the page table.
bool is_own_uri(const char* uri);

// Registers the scheme on `context` and marks it secure.
void serve_pages(WebKitWebContext* context);

}  // namespace plumora::gtk
