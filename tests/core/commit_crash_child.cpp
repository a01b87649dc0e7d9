// Commits for ever into the data directory given as the only argument, each
// commit adding one category, and prints the number of each commit once it
// has returned. The crash test kills it at random moments.

#include <cstdio>
#include <fstream>
#include <sstream>

#include "base/result.hpp"
#include "core/app_state.hpp"
#include "core/commands.hpp"
#include "library/json_read.hpp"
#include "library/records.hpp"
#include "support/fake_core.hpp"

using namespace plumora;

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    const std::filesystem::path dir = argv[1];
    Library library;
    std::ifstream in(dir / "library.json", std::ios::binary);
    if (in) {
        std::stringstream bytes;
        bytes << in.rdbuf();
        auto parsed = read_library(bytes.str());
        if (!parsed.ok()) {
            std::fprintf(stderr, "%s\n", parsed.error().c_str());
            return 3;
        }
        library = std::move(parsed).value();
    }
    FakeCore core(dir, std::move(library));
    App& app = core.app;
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
