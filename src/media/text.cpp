#include "media/text.hpp"

namespace plumora {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the well-formed sequence at s[i], or 0 with `consumed` set to the
// length of the maximal ill-formed subpart there.
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& consumed) {
    const auto c = static_cast<unsigned char>(s[i]);
    consumed = 1;
    if (c < 0x80) return 1;
    std::size_t length;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
    } else if (c == 0xE0) {
        length = 3;
        low = 0xA0;
    } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
        length = 3;
    } else if (c == 0xED) {
        length = 3;
        high = 0x9F;
    } else if (c == 0xF0) {
        length = 4;
        low = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3) {
        length = 4;
    } else if (c == 0xF4) {
        length = 4;
        high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t j = 1; j < length; ++j) {
        if (i + j >= s.size()) return 0;
        const auto d = static_cast<unsigned char>(s[i + j]);
        if (d < (j == 1 ? low : 0x80) || d > (j == 1 ? high : 0xBF)) return 0;
        consumed = j + 1;
    }
    return length;
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed;
        const std::size_t length = sequence_length(bytes, i, consumed);
        if (length == 0) {
            text += REPLACEMENT;
            i += consumed;
        } else {
            text.append(bytes.substr(i, length));
            i += length;
        }
    }
    return text;
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t consumed;
        const std::size_t length = sequence_length(bytes, i, consumed);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

FileNameParts split_file_name(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    if (name.empty() || name == "." || name == "..") return {};
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {name, std::nullopt};
    return {name.substr(0, dot), name.substr(dot + 1)};
}

std::string import_extension(const std::filesystem::path& path) {
    std::optional<std::string> extension = split_file_name(path).extension;
    if (!extension || !is_valid_utf8(*extension)) return {};
    for (char& c : *extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return *extension;
}

}  // namespace plumora
