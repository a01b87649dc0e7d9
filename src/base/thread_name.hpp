#pragma once

#include <string_view>

namespace plumora {

// Names the calling thread as tools that list a process's threads show it
// (at most 15 characters are kept), so that what each of the program's own
// threads costs can be told apart.
void name_this_thread(std::string_view name) noexcept;

}  // namespace plumora
