#pragma once

// A device layer that passes everything on to another one and keeps, per
// device name, the configuration of every stream built on it, so that a test
// can see what its caller asked the layer for (a buffer size, or a stream
// that may rest, leaves no trace in the virtual layer's recordings).

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio_device/device_layer.hpp"
#include "base/result.hpp"

namespace plumora {

class RecordingAudioHost final : public AudioHost {
  public:
    struct Built {
        bool output = true;
        StreamConfig config;  // without its rest
        bool rests = false;   // built with a rest

        bool operator==(const Built&) const = default;
    };

    explicit RecordingAudioHost(AudioHostPtr inner) : inner_(std::move(inner)) {}

    Result<std::vector<AudioDevicePtr>> devices() override {
        Result<std::vector<AudioDevicePtr>> listed = inner_->devices();
        if (!listed) return listed;
        std::vector<AudioDevicePtr> out;
        for (AudioDevicePtr& device : listed.value()) out.push_back(wrap(std::move(device)));
        return out;
    }

    AudioDevicePtr default_output_device() override {
        AudioDevicePtr device = inner_->default_output_device();
        return device ? wrap(std::move(device)) : nullptr;
    }

    // Every stream built on the device of that name, in build order.
    std::vector<Built> built(const std::string& name) const {
        std::lock_guard lock(log_->mutex);
        auto it = log_->streams.find(name);
        return it == log_->streams.end() ? std::vector<Built>{} : it->second;
    }

  private:
    struct Log {
        mutable std::mutex mutex;
        std::map<std::string, std::vector<Built>> streams;
    };

    class Device final : public AudioDevice {
      public:
        Device(AudioDevicePtr inner, std::shared_ptr<Log> log)
            : inner_(std::move(inner)), log_(std::move(log)) {}

        std::optional<std::string> name() const override { return inner_->name(); }
        bool is_output() const override { return inner_->is_output(); }
        bool is_input() const override { return inner_->is_input(); }
        bool hears_own_output() const override { return inner_->hears_own_output(); }
        Result<DeviceConfig> default_output_config() const override {
            return inner_->default_output_config();
        }
        Result<DeviceConfig> default_input_config() const override {
            return inner_->default_input_config();
        }
        Result<AudioStreamPtr> build_output_stream(const StreamConfig& config,
                                                   OutputDataCallback data,
                                                   StreamErrorCallback error) override {
            note(true, config);
            return inner_->build_output_stream(config, std::move(data), std::move(error));
        }
        Result<AudioStreamPtr> build_input_stream(const StreamConfig& config,
                                                  InputDataCallback data,
                                                  StreamErrorCallback error) override {
            note(false, config);
            return inner_->build_input_stream(config, std::move(data), std::move(error));
        }

      private:
        void note(bool output, const StreamConfig& config) {
            std::lock_guard lock(log_->mutex);
            StreamConfig kept = config;
            kept.rest.reset();
            log_->streams[inner_->name().value_or("")].push_back(
                Built{output, kept, config.rest != nullptr});
        }

        AudioDevicePtr inner_;
        std::shared_ptr<Log> log_;
    };

    AudioDevicePtr wrap(AudioDevicePtr device) const {
        return std::make_shared<Device>(std::move(device), log_);
    }

    AudioHostPtr inner_;
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
};

}  // namespace plumora
