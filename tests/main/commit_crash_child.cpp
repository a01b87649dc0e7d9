// Commits for ever into the data directory given as the only argument, each
// commit adding one category, and prints the number of each commit once it
// has returned. The crash test kills it at random moments.

#include <cstdio>
#include <fstream>
#include <sstream>

#include "main/commands.hpp"
#include "support/fake_links.hpp"
#include "support/fake_shell.hpp"
#include "library/json_read.hpp"
#include "library/json_write.hpp"

using namespace plumora;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    FakeShell shell;
    AsyncRuntime runtime(1, 1);
    AppState state;
    state.engine_commands = std::make_shared<RecordingEngine>();
    state.hotkey_handle = std::make_shared<FakeHotkeys>();
    state.routing_requests = std::make_shared<FakeRouting>();
    state.data_dir = dir;
    state.current_library = default_library();
    std::ifstream in(dir / "library.json", std::ios::binary);
    if (in) {
        std::stringstream bytes;
        bytes << in.rdbuf();
        auto parsed = read_library(bytes.str());
        if (!parsed.ok()) {
            std::fprintf(stderr, "%s\n", parsed.error().c_str());
            return 3;
        }
        state.current_library = std::move(parsed).value();
    }
    App app{shell, runtime, state};
    for (;;) {
        std::size_t n = 0;
        auto result = commit_library(app, [&](Library& copy) -> Status {
            copy.categories.push_back("category " + std::to_string(copy.categories.size()));
            copy.board_crossfade = static_cast<double>(copy.categories.size() % 10);
            n = copy.categories.size();
            return Status();
        });
        if (result.failed()) {
            std::fprintf(stderr, "%s\n", result.error().c_str());
            return 4;
        }
        std::printf("%zu\n", n);
        std::fflush(stdout);
    }
}
