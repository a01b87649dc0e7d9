#include "platform/pulse/pulse_cable.hpp"

#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/identity.hpp"
#include "platform/pulse/pulse_loop.hpp"
#include "platform/pulse/pulse_texts.hpp"

namespace plumora {
namespace {

using pulse::Locked;
using pulse::LoopTimer;

const std::string CLIENT_NAME(PRODUCT_NAME);
constexpr const char* kInputDescription = "CABLE Input";
// Marks the sink and the source as the program's own, so that one left behind
// by a crash is known again and removed at the next quit.
constexpr const char* kOwnProperty = "plumora.cable";
constexpr const char* kSinkName = "plumora_cable_input";
constexpr const char* kSourceName = "plumora_cable_output";
constexpr pa_usec_t kServerWaitUsec = static_cast<pa_usec_t>(kServerWaitSeconds) * PA_USEC_PER_SEC;
constexpr pa_usec_t kRetryUsec = PA_USEC_PER_SEC;

bool is_own(const pa_proplist* properties) {
    return properties && pa_proplist_contains(properties, kOwnProperty) == 1;
}

// All state lives on the keeper's main loop: every member is touched on its
// thread or under its lock.
class PulseCable final : public VirtualCable {
  public:
    PulseCable() {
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

    ~PulseCable() override {
        if (!loop_) return;
        {
            Locked lock(loop_);
            closing_ = true;
            retry_->cancel();
            remove_own();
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
    void connect() {
        sink_module_ = source_module_ = PA_INVALID_INDEX;
        users_ = false;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), CLIENT_NAME.c_str());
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
            self->release(pa_context_get_sink_info_list(context, &PulseCable::on_sink, self));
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

    static void on_sink(pa_context* context, const pa_sink_info* info, int eol, void* userdata) {
        auto* self = static_cast<PulseCable*>(userdata);
        if (eol < 0) return self->settle();
        if (!eol) {
            if (info && info->description &&
                std::strcmp(info->description, kInputDescription) == 0) {
                if (is_own(info->proplist)) {
                    self->sink_module_ = info->owner_module;
                } else {
                    self->users_ = true;
                }
            }
            return;
        }
        // A user's cable wins; the program's own from before is kept as it is.
        if (self->users_) return self->settle();
        if (self->sink_module_ != PA_INVALID_INDEX) return self->find_source();
        const std::string args = std::string("sink_name=") + kSinkName +
                                 " sink_properties='device.description=\"" + kInputDescription +
                                 "\" " + kOwnProperty + "=1'";
        self->release(pa_context_load_module(context, "module-null-sink", args.c_str(),
                                             &PulseCable::on_sink_loaded, self));
    }

    static void on_sink_loaded(pa_context*, std::uint32_t index, void* userdata) {
        auto* self = static_cast<PulseCable*>(userdata);
        if (index == PA_INVALID_INDEX) return self->settle();
        self->sink_module_ = index;
        self->find_source();
    }

    void find_source() {
        source_found_ = false;
        release(pa_context_get_source_info_by_name(context_, kSourceName, &PulseCable::on_source,
                                                   this));
    }

    static void on_source(pa_context* context, const pa_source_info* info, int eol,
                          void* userdata) {
        auto* self = static_cast<PulseCable*>(userdata);
        if (!eol) {
            if (info && is_own(info->proplist)) {
                self->source_module_ = info->owner_module;
                self->source_found_ = true;
            }
            return;
        }
        if (self->source_found_) return self->settle();
        const std::string args = std::string("source_name=") + kSourceName +
                                 " master=" + kSinkName +
                                 ".monitor source_properties='device.description=\"" +
                                 "CABLE Output\" " + kOwnProperty + "=1'";
        self->release(pa_context_load_module(context, "module-remap-source", args.c_str(),
                                             &PulseCable::on_source_loaded, self));
    }

    static void on_source_loaded(pa_context*, std::uint32_t index, void* userdata) {
        auto* self = static_cast<PulseCable*>(userdata);
        if (index != PA_INVALID_INDEX) self->source_module_ = index;
        self->settle();
    }

    // Unloads what is the program's own, the source first (it reads the
    // sink's monitor), waiting at most the server wait.
    void remove_own() {
        if (!context_ || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
        timed_out_ = false;
        deadline_->after(kServerWaitUsec);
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
        deadline_->cancel();
    }

    static void on_done(pa_context*, int, void* userdata) {
        pa_threaded_mainloop_signal(static_cast<PulseCable*>(userdata)->loop_, 0);
    }

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    std::unique_ptr<LoopTimer> retry_, deadline_;
    std::uint32_t sink_module_ = PA_INVALID_INDEX;
    std::uint32_t source_module_ = PA_INVALID_INDEX;
    bool users_ = false;
    bool source_found_ = false;
    bool settled_ = false;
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
