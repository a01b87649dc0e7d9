#pragma once

// The application core over the fakes: the recording shell and engine, the
// fake hotkey and routing links, on a given data directory. The core's tests,
// the crash child and the commit benchmark all build it here.

#include <cstddef>
#include <filesystem>
#include <memory>

#include "core/app_state.hpp"
#include "core/runtime.hpp"
#include "library/records.hpp"
#include "support/fake_links.hpp"
#include "support/fake_shell.hpp"

namespace plumora {

struct FakeCore {
    explicit FakeCore(std::filesystem::path data_dir, Library library = {}, std::size_t threads = 1)
        : runtime(threads, threads) {
        state.engine_commands = engine;
        state.hotkey_handle = hotkeys;
        state.routing_requests = routing;
        state.data_dir = std::move(data_dir);
        state.current_library = std::move(library);
    }
    FakeCore(const FakeCore&) = delete;
    FakeCore& operator=(const FakeCore&) = delete;

    FakeShell shell;
    AsyncRuntime runtime;
    std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
    std::shared_ptr<FakeHotkeys> hotkeys = std::make_shared<FakeHotkeys>();
    std::shared_ptr<FakeRouting> routing = std::make_shared<FakeRouting>();
    AppState state;
    App app{shell, runtime, state};
};

}  // namespace plumora
