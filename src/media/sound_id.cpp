/*
 * Makes a sound id from a fresh random UUID, passing the generator's failure on unchanged.
 */
#include "media/sound_id.hpp"

#include "base/uuid.hpp"

namespace plumora {

Result<std::string> new_sound_id() {
    Result<UuidBytes> uuid = new_uuid_v4();
    if (!uuid) return Failure{uuid.error()};
    return uuid_text(*uuid);
}

}  // namespace plumora
