/*
 * Runs import_audio_files against an in-memory Library and a ScriptedDecoder, counting every call
 * so a test can check what the importer touched. context() wires three callbacks to the fixture's
 * fields. The commit applies an edit to a copy of library_ and replaces library_ only once the
 * edit has run. The decoder opener plays back the DecodeScript registered under the source's file
 * name. The category reader returns library_.category. A test sets scripts_, commit_failures_ or
 * before_commit_ before calling import(), then inspects library_, the counters and the files under
 * data_dir_/sounds.
 */
#pragma once

// The importer against a library held in memory and a scripted decoder: what
// the core's commit and FFmpeg give it, without either.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "library/records.hpp"
#include "media/decoder.hpp"
#include "media/import.hpp"
#include "media/wav_output.hpp"
#include "support/file_bytes.hpp"
#include "support/status_text.hpp"
#include "support/temp_dir.hpp"

namespace plumora::testing {

// One decode as the scripted decoder plays it back.
struct DecodeScript {
    PcmFormat format{2, 44100};
    // By default there is one 400-byte block of 0x11, so an unscripted source still decodes to
    // some data.
    std::vector<std::string> blocks = {std::string(400, '\x11')};  // each one read() in turn
    std::vector<PcmFormat> block_formats;  // per block; `format` where missing
    std::optional<DecodeError> fail;       // after the blocks, instead of the end
    std::optional<DecodeError> open_error;
};

class ScriptedDecoder final : public AudioDecoder {
  public:
    explicit ScriptedDecoder(DecodeScript script) : script_(std::move(script)) {}
    PcmFormat format() const override { return script_.format; }
    DecodeStep read() override {
        // Blocks play in order, then the scripted failure if there is one, else the end; every
        // later call repeats that final step.
        if (next_ < script_.blocks.size()) {
            const std::size_t i = next_++;
            const std::string& block = script_.blocks[i];
            // A block past the end of block_formats takes the script's format: three blocks with
            // one block format give [block_formats[0], format, format].
            const PcmFormat format =
                i < script_.block_formats.size() ? script_.block_formats[i] : script_.format;
            // The span points into script_'s own string, so it is valid only while this decoder
            // lives.
            return DecodedBlock{format, std::as_bytes(std::span(block.data(), block.size()))};
        }
        if (script_.fail) return *script_.fail;
        return EndOfStream{};
    }

  private:
    DecodeScript script_;
    std::size_t next_ = 0;
};

// A canonical PCM WAV file with the given channel count and sample bytes.
inline std::string pcm_wav(std::uint16_t channels, std::uint32_t rate, const std::string& data) {
    // The data size goes into the header as given; it is not checked to be a whole number of
    // frames.
    const auto header = pcm16_wav_header(channels, rate, static_cast<std::uint32_t>(data.size()));
    return std::string(reinterpret_cast<const char*>(header.data()), header.size()) + data;
}

class ImportFixture : public ::testing::Test {
  protected:
    // Creating data/sounds up front lets sound_files list it even before any import.
    void SetUp() override {
        data_dir_ = root_ / "data";
        sources_ = root_ / "sources";
        std::filesystem::create_directories(data_dir_ / "sounds");
        std::filesystem::create_directories(sources_);
    }

    ImportContext context() {
        ImportContext c;
        c.data_dir = data_dir_;
        c.selected_category = [this] {
            ++category_reads_;
            return library_.category;
        };
        // Commit numbers count from 1 per fixture and include failed attempts, so
        // commit_failures_[2] fails the second attempt whatever happened to the first.
        c.commit = [this](const LibraryEdit& edit, const std::function<void()>& saved) -> Status {
            ++commit_calls_;
            // before_commit_ runs ahead of the failure check, so it can change library_ even for a
            // commit that then fails.
            if (before_commit_) before_commit_(commit_calls_, library_);
            if (auto it = commit_failures_.find(commit_calls_); it != commit_failures_.end()) {
                return Failure{it->second};
            }
            // The edit works on a copy, so if it throws, library_ is unchanged. saved runs before
            // the swap, and commits_ counts only edits that got this far.
            Library copy = library_;
            edit(copy);
            if (saved) saved();
            library_ = std::move(copy);
            ++commits_;
            return Status();
        };
        c.open_decoder = [this](const std::filesystem::path& source) -> OpenDecoderResult {
            // Every opened name is logged, even one whose script then fails to open.
            decoded_.push_back(source.filename().string());
            auto it = scripts_.find(source.filename().string());
            DecodeScript script = it == scripts_.end() ? DecodeScript{} : it->second;
            if (script.open_error) return OpenDecoderResult::failure(*script.open_error);
            return std::unique_ptr<AudioDecoder>(std::make_unique<ScriptedDecoder>(script));
        };
        return c;
    }

    std::optional<std::string> import(const std::vector<std::filesystem::path>& paths) {
        return error_of(import_audio_files(context(), paths));
    }

    std::filesystem::path source(const std::string& name) const { return sources_ / name; }

    std::vector<std::string> sound_files() const {
        std::vector<std::string> names;
        // The order follows directory iteration, which the standard leaves unspecified.
        for (const auto& entry : std::filesystem::directory_iterator(data_dir_ / "sounds")) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    std::string sound_file(const Sound& sound) const {
        return read_bytes(sound_file_path(data_dir_, sound.id));
    }

    // root_ is declared first, so it exists before SetUp builds paths under it and is removed
    // after the other members are gone.
    TempDir root_{"plumora-import"};
    std::filesystem::path data_dir_, sources_;
    Library library_;
    std::map<std::string, DecodeScript> scripts_;
    std::map<int, std::string> commit_failures_;  // by the commit's number, from 1
    std::function<void(int, Library&)> before_commit_;
    std::vector<std::string> decoded_;
    int category_reads_ = 0;
    int commit_calls_ = 0;
    int commits_ = 0;
};

}  // namespace plumora::testing
