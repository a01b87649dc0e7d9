#pragma once

// The shuffle's reading of a random UUID (base/uuid.hpp) as a number.

#include <cstdint>

#include "base/uuid.hpp"

namespace plumora {

// The UUID read as an unsigned 128-bit number, first byte most significant,
// modulo k (k > 0).
std::uint64_t uuid_mod(const UuidBytes& uuid, std::uint64_t k) noexcept;

}  // namespace plumora
