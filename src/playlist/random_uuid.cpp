#include "playlist/random_uuid.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstddef>
#include <random>

namespace plumora {

namespace {

void fill_random(std::uint8_t* out, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = getrandom(out + done, size - done, 0);
        if (got > 0) {
            done += static_cast<std::size_t>(got);
        } else if (got < 0 && errno != EINTR) {
            // A kernel without getrandom: the C++ library's own source.
            std::random_device device;
            for (; done < size; ++done) out[done] = static_cast<std::uint8_t>(device());
        }
    }
}

}  // namespace

UuidBytes random_uuid_v4() {
    UuidBytes uuid{};
    fill_random(uuid.data(), uuid.size());
    uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x40);
    uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
    return uuid;
}

std::uint64_t uuid_mod(const UuidBytes& uuid, std::uint64_t k) noexcept {
    __extension__ using Wide = unsigned __int128;
    Wide value = 0;
    for (std::uint8_t byte : uuid) value = (value << 8) | byte;
    return static_cast<std::uint64_t>(value % k);
}

}  // namespace plumora
