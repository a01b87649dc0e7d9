#pragma once

// Random version-4 UUIDs from the system's random source.

#include <array>
#include <cstdint>
#include <functional>

namespace plumora {

using UuidBytes = std::array<std::uint8_t, 16>;

// A fresh random UUID, version 4, RFC 4122 variant.
UuidBytes random_uuid_v4();

// The UUID read as an unsigned 128-bit number, first byte most significant,
// modulo k (k > 0).
std::uint64_t uuid_mod(const UuidBytes& uuid, std::uint64_t k) noexcept;

}  // namespace plumora
