/*
 * Reduces a random UUID to a number below k for the shuffle.
 */
#include "playlist/random_uuid.hpp"

namespace plumora {

std::uint64_t uuid_mod(const UuidBytes& uuid, std::uint64_t k) noexcept {
    __extension__ using Wide = unsigned __int128;
    Wide value = 0;
    // Sixteen bytes shifted in fill the 128 bits exactly.
    for (std::uint8_t byte : uuid) value = (value << 8) | byte;
    return static_cast<std::uint64_t>(value % k);
}

}  // namespace plumora
