/*
 * Adapts a HotkeyHandle to the HotkeyLink port. Applying hotkeys sends the library through the
 * handle's update channel, and the change test is passed straight to the shared function. capture
 * and editing return the flags the handle shares with the hotkey thread.
 */
#include "core/hotkey_link.hpp"

#include "base/result.hpp"
#include "library/records.hpp"

namespace plumora {

namespace {

class ThreadHotkeys : public HotkeyLink {
  public:
    explicit ThreadHotkeys(HotkeyHandle handle) : handle_(std::move(handle)) {}

    Status apply_hotkeys(const Library& library, bool validate) override {
        return plumora::apply_hotkeys(handle_.updates, library, validate);
    }
    bool hotkeys_changed(const Library& old_library, const Library& new_library) override {
        return plumora::hotkeys_changed(old_library, new_library);
    }
    std::atomic<bool>& capture() override { return *handle_.capture; }
    std::atomic<bool>& editing() override { return *handle_.editing; }

  private:
    HotkeyHandle handle_;
};

}  // namespace

std::shared_ptr<HotkeyLink> make_hotkey_link(HotkeyHandle handle) {
    return std::make_shared<ThreadHotkeys>(std::move(handle));
}

}  // namespace plumora
