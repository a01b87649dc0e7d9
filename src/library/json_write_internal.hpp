#pragma once

// What the library's writer keeps to itself and its tests: single records
// written as library_json_to_writer and library_json_to_buffer write the library.

#include <string>

#include "library/json_write.hpp"

namespace plumora {

Status binding_json_to_writer(const Binding& binding, int fd);
void sound_json_to_buffer(const Sound& sound, std::string& out);

}  // namespace plumora
