// Set-up with the real engine, routing and hotkey threads on the virtual
// device layer: a play reaches the default output, a routing change reaches
// the routed device and is saved, a missing device changes nothing.

#include <chrono>
#include <thread>

#include "core/commands.hpp"
#include "core/device_services.hpp"
#include "core/setup.hpp"
#include "engine/event_emitter.hpp"
#include "library/json_write.hpp"
#include "library/records.hpp"
#include "support/core_fixture.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"
#include "support/virtual_audio/virtual_devices.hpp"

namespace plumora::testing {
namespace {

// Sums absolute sample values from index `from` to the end. Passing the earlier recording size
// measures only audio added since then.
double energy(const std::vector<float>& samples, std::size_t from) {
    double e = 0;
    for (std::size_t i = from; i < samples.size(); ++i) e += std::abs(samples[i]);
    return e;
}

// Builds a virtual host with an extra "CABLE Input" device next to the default ones, then runs
// setup_core with device_services over it.
TEST(CoreOnDevices, PlayAndRoutingThroughTheRealThreads) {
    VirtualHostSpec spec = default_virtual_host_spec();
    VirtualDeviceSpec cable;
    cable.name = "CABLE Input";
    spec.devices.push_back(cable);
    auto host = VirtualAudioHost::create(spec);
    ASSERT_TRUE(host.ok()) << host.error();

    // Static, so the directory outlives the test body like the shell and the core.
    static const TempDir temp("plumora-devices");
    const std::filesystem::path& dir = temp.path();
    // The shell outlives the core's detached threads.
    static FakeShell shell;
    AudioContext context{shell_event_emitter(shell), host.value()};
    auto made = setup_core(shell, dir,
                           device_services(
                               context, [] { return nullptr; }, nullptr));
    ASSERT_TRUE(made.ok()) << made.error();
    static Core* kept = made.value().release();  // lives as long as the process, like the program's
    Core& core = *kept;
    // Waits until the engine has opened one stream on the default "Speakers" device.
    ASSERT_TRUE(eventually([&] { return host.value()->started_streams("Speakers") == 1; }));

    std::string id;
    {
        Library l;
        l.sounds = {make_sound("0b8a3c4e-1f2d-4e5a-9b6c-7d8e9f0a1b2c", "Tone", 0.5)};
        id = l.sounds[0].id;
        // Sets the library directly under its lock, without a commit, so library.json is not
        // written here.
        std::lock_guard lock(core.state.library_mutex);
        core.state.current_library = l;
    }
    // Writes 24000 frames of constant 12000 samples for the sound's file.
    write_stereo_wav(sound_file_path(dir, id), 24000, [](std::uint32_t) { return 12000; });
    ASSERT_EQ(play_command(core.app, id, std::nullopt), CommandReply::null());
    // Advancing 4800 frames must leave more than 100 of summed magnitude on Speakers.
    host.value()->advance(4800);
    EXPECT_GT(energy(host.value()->recording("Speakers"), 0), 100.0);
    EXPECT_TRUE(eventually([&] { return !shell.events_named("playback").empty(); }));

    Config routed;
    routed.voice = "CABLE Input";
    ASSERT_EQ(set_routing_command(core.app, routed), CommandReply::null());
    // The routing change opens one CABLE Input stream and saves a library.json that matches the
    // live library.
    EXPECT_EQ(host.value()->started_streams("CABLE Input"), 1u);
    EXPECT_EQ(read_bytes(dir / "library.json"), library_json_text(core.state.current_library));
    const std::size_t before = host.value()->recording("CABLE Input").size();
    ASSERT_EQ(play_command(core.app, id, std::nullopt), CommandReply::null());
    host.value()->advance(4800);
    EXPECT_GT(energy(host.value()->recording("CABLE Input"), before), 100.0);

    Config missing;
    missing.obs = "Missing";
    const std::string saved = read_bytes(dir / "library.json");
    EXPECT_EQ(set_routing_command(core.app, missing),
              CommandReply::message("Device unavailable: Missing"));
    // A missing device leaves the file, the live routing and the CABLE Input stream count
    // unchanged.
    EXPECT_EQ(read_bytes(dir / "library.json"), saved);
    EXPECT_EQ(core.state.current_library.routing, routed);
    EXPECT_EQ(host.value()->started_streams("CABLE Input"), 1u);
    // Waits for the core's work to finish before removing its directory.
    core.runtime.wait_idle();
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace plumora::testing
