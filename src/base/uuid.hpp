#pragma once

// Random version-4 UUIDs from the system's random source, and their text
// forms: the one place sound ids and the shuffle's draws come from, and the
// one check of a UUID's text.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace plumora {

using UuidBytes = std::array<std::uint8_t, 16>;

// A fresh random UUID, version 4, RFC 4122 variant. Fails only when the
// system's random source fails, with the operating system's text.
Result<UuidBytes> new_uuid_v4();

// The same for draws that cannot fail: where the system's source fails, the
// C++ library's own source fills the bytes.
UuidBytes random_uuid_v4();

// The hyphenated lower-case text (8-4-4-4-12 hex digits).
std::string uuid_text(const UuidBytes& uuid);

enum class HexCase { lower, any };

// Whether `text` is a hyphenated UUID, its hex digits in lower case or in any.
bool is_hyphenated_uuid(std::string_view text, HexCase letters);

// Whether `id` is a UUID in one of the standard text forms (32 hex digits;
// 8-4-4-4-12; that in braces; that behind "urn:uuid:"), in either case.
bool is_uuid_text(std::string_view id);

}  // namespace plumora
