/*
 * Makes random version-4 UUIDs and writes and checks their text. new_uuid_v4 fills sixteen bytes
 * from getrandom, and random_uuid_v4 falls back on std::random_device when that fails. Both then
 * stamp the version and variant bits through with_version_4. The text functions share the
 * 8-4-4-4-12 layout, whose hyphens sit at offsets 8, 13, 18 and 23.
 */
#include "base/uuid.hpp"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <random>

#include "base/os_error.hpp"

namespace plumora {

namespace {

// The low nibble of byte 6 and the low six bits of byte 8 are kept. For all-0xFF input, byte 6
// becomes 0x4F and byte 8 becomes 0xBF.
UuidBytes with_version_4(UuidBytes uuid) {
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);  // version 4
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return uuid;
}

bool is_hex(char c, HexCase letters) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') ||
           (letters == HexCase::any && c >= 'A' && c <= 'F');
}

}  // namespace

Result<UuidBytes> new_uuid_v4() {
    UuidBytes bytes{};
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked for, so each pass fills on from where the last
    // one stopped.
    while (filled < bytes.size()) {
        const ssize_t n = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Failure{os_error_message(errno)};
        }
        filled += static_cast<std::size_t>(n);
    }
    return with_version_4(bytes);
}

UuidBytes random_uuid_v4() {
    if (Result<UuidBytes> uuid = new_uuid_v4()) return *uuid;
    // A kernel without getrandom.
    std::random_device device;
    UuidBytes bytes{};
    // Each call yields an unsigned int, and the cast keeps its low eight bits.
    for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(device());
    return with_version_4(bytes);
}

std::string uuid_text(const UuidBytes& uuid) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < uuid.size(); ++i) {
        // Hyphens go before bytes 4, 6, 8 and 10. That gives 32 digits and four hyphens, the 36
        // characters reserved.
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += HEX[uuid[i] >> 4];
        text += HEX[uuid[i] & 0x0F];
    }
    return text;
}

bool is_hyphenated_uuid(std::string_view text, HexCase letters) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? text[i] != '-' : !is_hex(text[i], letters)) return false;
    }
    return true;
}

bool is_uuid_text(std::string_view id) {
    if (id.size() == 32)
        return std::all_of(id.begin(), id.end(), [](char c) { return is_hex(c, HexCase::any); });
    if (id.size() == 36) return is_hyphenated_uuid(id, HexCase::any);
    if (id.size() == 38)
        return id.front() == '{' && id.back() == '}' &&
               is_hyphenated_uuid(id.substr(1, 36), HexCase::any);
    constexpr std::string_view urn = "urn:uuid:";
    if (id.size() == urn.size() + 36)
        return id.substr(0, urn.size()) == urn &&
               is_hyphenated_uuid(id.substr(urn.size()), HexCase::any);
    return false;
}

}  // namespace plumora
