#pragma once

// Real audio files made at test time with the FFmpeg command-line tool.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/file_bytes.hpp"
#include "support/temp_dir.hpp"

namespace plumora::testing {

inline std::string shell_quote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

// Runs a shell command and gives its standard output; a failed command fails
// the test.
inline std::string run_command(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot run: " << command;
        return output;
    }
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failed: " << command;
    return output;
}

// An audio source of the lavfi filter aevalsrc: a distinct tone per channel.
inline std::string tone_source(int channels, int rate, double seconds) {
    std::string expr;
    for (int c = 0; c < channels; ++c) {
        if (c > 0) expr += "|";
        expr += "0.4*sin(" + std::to_string(330 + 110 * c) + "*2*PI*t)";
    }
    std::string source =
        "aevalsrc=" + expr + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds);
    if (channels == 6) source += ":c=5.1";
    return "-f lavfi -i " + shell_quote(source);
}

// Encodes a tone into path with the given output options.
inline void make_audio_file(const std::filesystem::path& path, int channels, int rate,
                            const std::string& options, double seconds = 1.3) {
    run_command("ffmpeg -nostdin -v error -y " + tone_source(channels, rate, seconds) + " " +
                options + " " + shell_quote(path.string()));
}

// What the FFmpeg tool decodes from path: interleaved signed 16-bit samples.
inline std::string ffmpeg_s16le(const std::filesystem::path& path) {
    return run_command("ffmpeg -nostdin -v error -i " + shell_quote(path.string()) +
                       " -vn -f s16le -");
}

}  // namespace plumora::testing
