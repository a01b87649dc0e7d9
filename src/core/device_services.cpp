/*
 * Builds the services that run the core on real threads: each start function spawns its thread and
 * wraps the result in a port the core calls through. The routing start wraps the routing thread's
 * sender in ThreadRouting and hands on its sinks. The engine start receives that RoutingStart and
 * gives the same sinks to the audio engine thread, so routing has to start before the engine.
 * ShellEmitter passes every event to all windows of the shell it refers to.
 */
#include "core/device_services.hpp"

#include "base/result.hpp"
#include "core/engine_link.hpp"
#include "core/windows.hpp"
#include "engine/engine_start.hpp"
#include "engine/routing_thread.hpp"
#include "frames/route_streams.hpp"
#include "library/records.hpp"
#include "media/decoder.hpp"
#include "shortcut/hotkey_thread.hpp"

namespace plumora {

namespace {

class ShellEmitter : public EventEmitter {
  public:
    explicit ShellEmitter(Shell& shell) : shell_(shell) {}
    Status emit(std::string_view event, std::string_view payload) override {
        return shell_.emit_all(event, payload);
    }

  private:
    // Held by reference, so the shell must outlive every emitter made from it.
    Shell& shell_;
};

class ThreadRouting : public RoutingLink {
  public:
    explicit ThreadRouting(RoutingRequestSender sender) : sender_(std::move(sender)) {}
    Status request_routing(const Config& config) override {
        return plumora::request_routing(sender_, config);
    }

  private:
    RoutingRequestSender sender_;
};

}  // namespace

EventEmitterPtr shell_event_emitter(Shell& shell) { return std::make_shared<ShellEmitter>(shell); }

CoreServices device_services(AudioContext context, KeySourceFactory make_key_source,
                             OpenDecoder open_decoder) {
    CoreServices services;
    // The overlay key's action discards the command's reply, so a failed toggle reports nothing.
    services.start_hotkeys = hotkey_thread_service(
        std::move(make_key_source), [](App& app) { (void)overlay_command(app, std::nullopt); });
    services.open_decoder = std::move(open_decoder);
    services.start_routing = [context](App&, const Config& saved) {
        auto [sender, sinks] = spawn_routing_thread(context, saved);
        return RoutingStart{std::make_shared<ThreadRouting>(std::move(sender)), std::move(sinks)};
    };
    services.start_engine = [context](App&, const RoutingStart& routing) {
        // route_sinks is carried untyped in RoutingStart, and this cast recovers the RouteSinks
        // that start_routing put there, so the two starts must be used as a pair.
        auto sinks = std::static_pointer_cast<RouteSinks>(routing.route_sinks);
        return make_engine_link(spawn_audio_engine_thread(context, std::move(sinks)));
    };
    return services;
}

}  // namespace plumora
