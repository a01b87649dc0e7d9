// The command bodies over the real engine channel and real WAV files.

#include "core/engine_link.hpp"

#include <cstdint>

#include "core/commands.hpp"
#include "library/records.hpp"
#include "mixer/engine_channels.hpp"
#include "support/core_fixture.hpp"

namespace plumora::testing {
namespace {

// Replaces the fixture's engine link with one over a real command channel and keeps the receiver
// for draining. The crossfade is set to 0.75 so the Play command can be checked to carry it.
class EngineLink : public CoreTest {
  protected:
    EngineLink() {
        auto [sender, r] = make_engine_command_channel();
        receiver.emplace(std::move(r));
        state.engine_commands = make_engine_link(std::move(sender));
        Library l = sample_library();
        l.board_crossfade = 0.75;
        start_with(l);
        // kA and kB get 48000-frame WAVs of a ramp repeating every 100 frames, from -15000 (i = 0)
        // up to 14700 (i = 99).
        for (auto id : {kA, kB})
            write_stereo_wav(sound_file_path(data_dir, id), 48000, [](std::uint32_t i) {
                return static_cast<int>(i % 100) * 300 - 15000;
            });
    }
    // Drains without waiting, returning the commands queued so far, in order.
    std::vector<EngineCommand> received() {
        std::vector<EngineCommand> out;
        while (auto c = receiver->try_receive()) out.push_back(std::move(*c));
        return out;
    }
    std::optional<EngineCommandReceiver> receiver;
};

TEST_F(EngineLink, PlayQueueAndTransportReachTheMixerChannel) {
    ASSERT_EQ(play_command(app, kA, std::nullopt), CommandReply::null());
    ASSERT_EQ(play_command(app, kB, true), CommandReply::null());
    ASSERT_EQ(transport_command(state, "gain", std::nullopt, 0.5f, std::nullopt),
              CommandReply::null());
    ASSERT_EQ(start_playlist_command(app), CommandReply::null());
    auto got = received();
    ASSERT_EQ(got.size(), 4u);
    // A play with nullopt arrives exclusive with crossfade 0.75. The play passed true arrives not
    // exclusive.
    auto& first = std::get<EngineCommand::Play>(got[0].kind);
    EXPECT_EQ(first.voice.id, kA);
    EXPECT_TRUE(first.exclusive);
    EXPECT_EQ(first.crossfade, 0.75);
    EXPECT_FALSE(std::get<EngineCommand::Play>(got[1].kind).exclusive);
    EXPECT_EQ(std::get<EngineCommand::SetVolume>(got[2].kind).volume, 0.5f);
    // Tracks A, B, A; C has no file and is reported by name.
    EXPECT_EQ(std::get<EngineCommand::StartPlaylist>(got[3].kind).player.tracks.size(), 3u);

    // The waveform command answers a JSON array for a sound with a file.
    auto peaks = waveform_command(app, kA);
    ASSERT_TRUE(peaks.ok()) << peaks.text();
    EXPECT_EQ(peaks.text().front(), '[');

    // A file that is not a WAV: the loader's message.
    std::ofstream(sound_file_path(data_dir, kC)) << "not a wav at all, not even close";
    EXPECT_FALSE(play_command(app, kC, std::nullopt).ok());
}

TEST_F(EngineLink, ClosedChannelAnswersTheUnavailableMessage) {
    // Dropping the receiver closes the channel, so engine commands answer
    // AUDIO_UNAVAILABLE_MESSAGE.
    receiver.reset();
    const auto unavailable = CommandReply::message(std::string(AUDIO_UNAVAILABLE_MESSAGE));
    EXPECT_EQ(play_command(app, kA, std::nullopt), unavailable);
    EXPECT_EQ(seek_command(state, kA, 1), unavailable);
    EXPECT_EQ(transport_command(state, "stop-all", std::nullopt, std::nullopt, std::nullopt),
              unavailable);
    // The commit's fade update and a deletion's follow-up ignore it.
    EXPECT_EQ(set_transport_fade_command(app, {2, 2}), CommandReply::null());
    EXPECT_EQ(remove_sound_command(app, kB), CommandReply::null());
}

}  // namespace
}  // namespace plumora::testing
