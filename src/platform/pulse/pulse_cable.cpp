#include "platform/pulse/pulse_cable.hpp"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/identity.hpp"
#include "base/uuid.hpp"
#include "platform/pulse/pulse_loop.hpp"
#include "platform/pulse/pulse_texts.hpp"

namespace plumora {
namespace {

using pulse::Locked;
using pulse::LoopTimer;

const std::string CLIENT_NAME(PRODUCT_NAME);
constexpr const char* kInputDescription = "CABLE Input";
constexpr const char* kOutputDescription = "CABLE Output";
// On the keeper's connection: the name its cable's mark carries.
constexpr const char* kKeeperProperty = "plumora.cable.keeper";
constexpr const char* kSinkName = "plumora_cable_input";
constexpr const char* kSourceName = "plumora_cable_output";
constexpr pa_usec_t kServerWaitUsec = static_cast<pa_usec_t>(kServerWaitSeconds) * PA_USEC_PER_SEC;
constexpr pa_usec_t kRetryUsec = PA_USEC_PER_SEC;

// The keeper named by a device's mark; none on a device that has no mark.
const char* mark_of(const pa_proplist* properties) {
    return properties ? pa_proplist_gets(properties, kCableMarkProperty) : nullptr;
}

// All state lives on the keeper's main loop: every member is touched on its
// thread or under its lock.
//
// Each connection walks these steps, one server answer after the other: the
// running keepers (the clients that carry the keeper property), the sinks and
// the sources (which of them are a cable of the program's own, and whose
// keeper is gone), the unloading of those left behind, then the making of the
// sink and the source when no "CABLE Input" is left.
class PulseCable final : public VirtualCable {
  public:
    PulseCable() : keeper_(uuid_text(random_uuid_v4())) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
        retry_ = std::make_unique<LoopTimer>(api, &PulseCable::on_retry, this);
        deadline_ = std::make_unique<LoopTimer>(api, &PulseCable::on_deadline, this);
        if (pa_threaded_mainloop_start(loop_) < 0) {
            pa_threaded_mainloop_free(loop_);
            loop_ = nullptr;
            return;
        }
        Locked lock(loop_);
        deadline_->after(kServerWaitUsec);
        connect();
    }

    void wait_ready() override {
        if (!loop_) return;
        Locked lock(loop_);
        while (!settled_ && !timed_out_) pa_threaded_mainloop_wait(loop_);
    }

    void remove() override {
        if (!loop_) return;
        Locked lock(loop_);
        if (closing_) return;
        closing_ = true;
        retry_->cancel();
        timed_out_ = false;
        deadline_->after(kServerWaitUsec);
        // The steps under way end at the next answer (none loads anything
        // once closing), so that what they loaded is known here.
        while (busy_ && !timed_out_ && ready()) pa_threaded_mainloop_wait(loop_);
        remove_own();
        deadline_->cancel();
    }

    ~PulseCable() override {
        if (!loop_) return;
        remove();
        {
            Locked lock(loop_);
            retry_.reset();
            deadline_.reset();
            drop_connection();
        }
        pa_threaded_mainloop_stop(loop_);
        pa_threaded_mainloop_free(loop_);
    }

    PulseCable(const PulseCable&) = delete;
    PulseCable& operator=(const PulseCable&) = delete;

  private:
    bool ready() const { return context_ && pa_context_get_state(context_) == PA_CONTEXT_READY; }

    void connect() {
        sink_module_ = source_module_ = PA_INVALID_INDEX;
        users_ = false;
        live_.clear();
        sinks_left_.clear();
        left_behind_.clear();
        busy_ = true;
        pa_proplist* properties = pa_proplist_new();
        pa_proplist_sets(properties, kKeeperProperty, keeper_.c_str());
        context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_),
                                                CLIENT_NAME.c_str(), properties);
        pa_proplist_free(properties);
        if (!context_) return settle_and_retry();
        pa_context_set_state_callback(context_, &PulseCable::on_state, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
            settle_and_retry();
        }
    }

    void drop_connection() {
        if (!context_) return;
        pa_context_set_state_callback(context_, nullptr, nullptr);
        pa_context_disconnect(context_);
        pa_context_unref(context_);
        context_ = nullptr;
    }

    // The server cannot be reached now: nobody waits for it, and the keeper
    // tries again in a second.
    void settle_and_retry() {
        settle();
        if (!closing_) retry_->after(kRetryUsec);
    }

    void settle() {
        settled_ = true;
        busy_ = false;
        pa_threaded_mainloop_signal(loop_, 0);
    }

    static void on_retry(void* owner) {
        auto* self = static_cast<PulseCable*>(owner);
        if (self->closing_) return;
        self->drop_connection();
        self->connect();
    }

    static void on_deadline(void* owner) {
        auto* self = static_cast<PulseCable*>(owner);
        self->timed_out_ = true;
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    static void on_state(pa_context* context, void* userdata) {
        auto* self = static_cast<PulseCable*>(userdata);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            self->release(pa_context_get_client_info_list(context, &PulseCable::on_client, self));
        } else if (!PA_CONTEXT_IS_GOOD(state)) {
            // The server went (or never came): its modules went with it.
            self->sink_module_ = self->source_module_ = PA_INVALID_INDEX;
            self->settle_and_retry();
        }
        pa_threaded_mainloop_signal(self->loop_, 0);
    }

    void release(pa_operation* op) {
        if (op) {
            pa_operation_unref(op);
        } else {
            settle();
        }
    }

    static void on_client(pa_context* context, const pa_client_info* info, int eol,
                          void* userdata) {
        auto* self = static_cast<PulseCable*>(userdata);
        if (eol < 0) return self->settle();
        if (!eol) {
            const char* keeper = info ? pa_proplist_gets(info->proplist, kKeeperProperty) : nullptr;
            if (keeper) self->live_.emplace_back(keeper);
            return;
        }
        self->release(pa_context_get_sink_info_list(context, &PulseCable::on_sink, self));
    }

    // A cable of the program's own whose keeper no longer runs.
    bool left_behind(const char* mark) const {
        return mark && std::find(live_.begin(), live_.end(), mark) == live_.end();
    }

    void leave_out(std::uint32_t module) {
        if (module == PA_INVALID_INDEX) return;
        if (std::find(left_behind_.begin(), left_behind_.end(), module) != left_behind_.end()) {
            return;
        }
        left_behind_.push_back(module);
    }

    static void on_sink(pa_context* context, const pa_sink_info* info, int eol, void* userdata) {
        auto* self = static_cast<PulseCable*>(userdata);
        if (eol < 0) return self->settle();
        if (!eol) {
            if (!info) return;
            const char* mark = mark_of(info->proplist);
            if (self->left_behind(mark)) {
                self->sinks_left_.push_back(info->owner_module);
            } else if (info->description &&
                       std::strcmp(info->description, kInputDescription) == 0) {
                // The user's own, or another running copy's: used as it is.
                self->users_ = true;
            }
            return;
        }
        self->release(pa_context_get_source_info_list(context, &PulseCable::on_source, self));
    }

    static void on_source(pa_context*, const pa_source_info* info, int eol, void* userdata) {
        auto* self = static_cast<PulseCable*>(userdata);
        if (eol < 0) return self->settle();
        if (!eol) {
            // A sink's monitor goes with its sink.
            if (info && info->monitor_of_sink == PA_INVALID_INDEX &&
                self->left_behind(mark_of(info->proplist))) {
                self->leave_out(info->owner_module);
            }
            return;
        }
        // The sources first: a remapped source reads the sink's monitor.
        for (std::uint32_t module : self->sinks_left_) self->leave_out(module);
        self->sinks_left_.clear();
        self->unload_next_left_behind();
    }

    void unload_next_left_behind() {
        if (left_behind_.empty()) return make();
        const std::uint32_t module = left_behind_.front();
        left_behind_.erase(left_behind_.begin());
        release(pa_context_unload_module(context_, module, &PulseCable::on_left_unloaded, this));
    }

    static void on_left_unloaded(pa_context*, int, void* userdata) {
        static_cast<PulseCable*>(userdata)->unload_next_left_behind();
    }

    void make() {
        // A user's cable wins; a keeper that is closing makes nothing more.
        if (users_ || closing_) return settle();
        const std::string args = std::string("sink_name=") + kSinkName +
                                 " sink_properties='device.description=\"" + kInputDescription +
                                 "\" " + kCableMarkProperty + "=" + keeper_ + "'";
        release(pa_context_load_module(context_, "module-null-sink", args.c_str(),
                                       &PulseCable::on_sink_loaded, this));
    }

    static void on_sink_loaded(pa_context* context, std::uint32_t index, void* userdata) {
        auto* self = static_cast<PulseCable*>(userdata);
        if (index == PA_INVALID_INDEX) return self->settle();
        self->sink_module_ = index;
        if (self->closing_) return self->settle();
        const std::string args =
            std::string("source_name=") + kSourceName + " master=" + kSinkName +
            ".monitor source_properties='device.description=\"" + kOutputDescription + "\" " +
            kCableMarkProperty + "=" + self->keeper_ + "'";
        self->release(pa_context_load_module(context, "module-remap-source", args.c_str(),
                                             &PulseCable::on_source_loaded, self));
    }

    static void on_source_loaded(pa_context*, std::uint32_t index, void* userdata) {
        auto* self = static_cast<PulseCable*>(userdata);
        if (index != PA_INVALID_INDEX) self->source_module_ = index;
        self->settle();
    }

    // Unloads what this keeper made, the source first (it reads the sink's
    // monitor), until the deadline.
    void remove_own() {
        if (!ready()) return;
        for (std::uint32_t* module : {&source_module_, &sink_module_}) {
            if (*module == PA_INVALID_INDEX) continue;
            pa_operation* op =
                pa_context_unload_module(context_, *module, &PulseCable::on_done, this);
            *module = PA_INVALID_INDEX;
            if (!op) continue;
            while (pa_operation_get_state(op) == PA_OPERATION_RUNNING && !timed_out_) {
                pa_threaded_mainloop_wait(loop_);
            }
            pa_operation_unref(op);
        }
    }

    static void on_done(pa_context*, int, void* userdata) {
        pa_threaded_mainloop_signal(static_cast<PulseCable*>(userdata)->loop_, 0);
    }

    const std::string keeper_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::unique_ptr<LoopTimer> retry_, deadline_;
    std::uint32_t sink_module_ = PA_INVALID_INDEX;
    std::uint32_t source_module_ = PA_INVALID_INDEX;
    // The keepers now connected, and the modules of cables left behind.
    std::vector<std::string> live_;
    std::vector<std::uint32_t> sinks_left_, left_behind_;
    bool users_ = false;
    bool settled_ = false;  // the first connection has gone through its steps
    bool busy_ = false;     // a connection is going through them now
    bool timed_out_ = false;
    bool closing_ = false;
};

class HostAfterCable final : public AudioHost {
  public:
    HostAfterCable(AudioHostPtr host, std::shared_ptr<VirtualCable> cable)
        : host_(std::move(host)), cable_(std::move(cable)) {}
    Result<std::vector<AudioDevicePtr>> devices() override {
        cable_->wait_ready();
        return host_->devices();
    }
    AudioDevicePtr default_output_device() override { return host_->default_output_device(); }

  private:
    AudioHostPtr host_;
    std::shared_ptr<VirtualCable> cable_;
};

}  // namespace

std::shared_ptr<VirtualCable> start_virtual_cable() { return std::make_shared<PulseCable>(); }

AudioHostPtr host_after_cable(AudioHostPtr host, std::shared_ptr<VirtualCable> cable) {
    if (!cable) return host;
    return std::make_shared<HostAfterCable>(std::move(host), std::move(cable));
}

bool virtual_cable_wanted() {
    const char* value = std::getenv("PLUMORA_VIRTUAL_CABLE");
    if (!value) return true;
    for (std::string_view off : {"0", "off", "no", "false"}) {
        if (off == value) return false;
    }
    return true;
}

}  // namespace plumora
