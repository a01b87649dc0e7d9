/*
 * Stands in for the desktop shell in tests. FakeShell implements Shell over two FakeWindow
 * objects, a monitor list, a cursor position, queues of picker answers and pending pickers, and a
 * queue of posted tasks. Every entry point takes the one shell mutex. The driver hooks on_emit,
 * on_post and on_exit, like the picker callbacks, are copied under that mutex and called after it
 * is released, so a hook may call back into the shell. Injected failures stay in effect once set.
 * Tests arrange state, run the code under test, then read back events, window operations and exit
 * codes.
 */
#pragma once

// A window shell without a desktop, for tests and the driver: it records
// every event and window operation, holds two windows and a set of monitors
// that a test arranges, answers file pickers from queued answers and keeps
// posted tasks until they are run.

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "base/identity.hpp"
#include "base/result.hpp"
#include "core/shell.hpp"

namespace plumora {

// One emit as recorded; to is all for emit_all. Defaulted equality lets tests compare whole event
// lists.
struct EmittedEvent {
    std::string name;
    std::string to;  // "all" or the window label
    std::string payload;
    bool operator==(const EmittedEvent&) const = default;
};

// Each operation, read or write, is logged by name before any injected failure is checked, so a
// failed show still appears in operations() and leaves the window unchanged.
class FakeWindow : public ShellWindow {
  public:
    explicit FakeWindow(std::string label, bool visible = false, PhysicalSize size = {1280, 800})
        : label_(std::move(label)), visible_(visible), size_(size) {}

    std::string label() const override { return label_; }
    Status show() override {
        return op("show", [&] { visible_ = true; });
    }
    Status hide() override {
        return op("hide", [&] { visible_ = false; });
    }
    Status unminimize() override {
        return op("unminimize", [&] { minimized_ = false; });
    }
    Status set_focus() override {
        return op("set_focus", [&] { focused_ = true; });
    }
    // Reads go through the same failure check as writes, so fail with is_visible makes this return
    // an error.
    Result<bool> is_visible() override {
        std::lock_guard lock(mutex_);
        if (Status f = failure_locked("is_visible"); f.failed())
            return Result<bool>::failure(f.error());
        return visible_;
    }
    Result<PhysicalSize> outer_size() override {
        std::lock_guard lock(mutex_);
        if (Status f = failure_locked("outer_size"); f.failed())
            return Result<PhysicalSize>::failure(f.error());
        return size_;
    }
    Status set_outer_position(PhysicalPosition position) override {
        return op("set_outer_position", [&] { position_ = position; });
    }

    // What a test arranges and reads back.
    void fail(const std::string& operation, std::string text) {
        std::lock_guard lock(mutex_);
        failures_[operation] = std::move(text);
    }
    void set_visible(bool v) {
        std::lock_guard lock(mutex_);
        visible_ = v;
    }
    void set_minimized(bool v) {
        std::lock_guard lock(mutex_);
        minimized_ = v;
    }
    void set_focused(bool v) {
        std::lock_guard lock(mutex_);
        focused_ = v;
    }
    void set_outer_size(PhysicalSize s) {
        std::lock_guard lock(mutex_);
        size_ = s;
    }
    bool visible() const {
        std::lock_guard lock(mutex_);
        return visible_;
    }
    bool minimized() const {
        std::lock_guard lock(mutex_);
        return minimized_;
    }
    bool focused() const {
        std::lock_guard lock(mutex_);
        return focused_;
    }
    std::optional<PhysicalPosition> position() const {
        std::lock_guard lock(mutex_);
        return position_;
    }
    // Operations in call order, failed ones included.
    std::vector<std::string> operations() const {
        std::lock_guard lock(mutex_);
        return ops_;
    }

  private:
    // Applies the change under the window's lock only when no failure is set for that name.
    template <class F>
    Status op(const char* name, F&& apply) {
        std::lock_guard lock(mutex_);
        if (Status f = failure_locked(name); f.failed()) return f;
        apply();
        return Status();
    }
    // Called with mutex_ held. It logs the name, then returns the text set by fail for that name,
    // which then applies to every later call of the operation.
    Status failure_locked(const std::string& name) {
        ops_.push_back(name);
        auto it = failures_.find(name);
        if (it == failures_.end()) return Status();
        return Failure{it->second};
    }

    mutable std::mutex mutex_;
    std::string label_;
    bool visible_;
    bool minimized_ = false;
    bool focused_ = false;
    PhysicalSize size_;
    std::optional<PhysicalPosition> position_;
    std::map<std::string, std::string> failures_;
    std::vector<std::string> ops_;
};

class FakeShell : public Shell {
  public:
    // "main" (visible) and "overlay" (hidden), as after set-up.
    FakeShell() {
        // main starts visible and overlay hidden; the one monitor at the origin also serves as the
        // primary.
        windows_["main"] = std::make_shared<FakeWindow>("main", true, PhysicalSize{1280, 800});
        windows_["overlay"] =
            std::make_shared<FakeWindow>("overlay", false, PhysicalSize{420, 292});
        monitors_.push_back(Monitor{"Screen 1", {0, 0, 1920, 1040}, 1.0});
        primary_ = monitors_.front();
    }

    // Hooks for the driver: called outside the shell's lock.
    std::function<void(const EmittedEvent&)> on_emit;
    std::function<void(std::function<void()>)> on_post;  // unset: tasks wait for run_posted()
    std::function<void(int)> on_exit;                    // unset: the code is only recorded

    // Both emits go through record, so fail_emit makes every emit fail.
    Status emit_all(std::string_view event, std::string_view payload_json) override {
        return record({std::string(event), "all", std::string(payload_json)});
    }
    Status emit_to(std::string_view label, std::string_view event,
                   std::string_view payload_json) override {
        return record({std::string(event), std::string(label), std::string(payload_json)});
    }

    // Null for a label that is not in the map, such as one dropped with remove_window.
    std::shared_ptr<ShellWindow> window(std::string_view label) override {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(std::string(label));
        if (it == windows_.end()) return nullptr;
        return it->second;
    }

    // The list as arranged, or the error set by fail_monitors.
    Result<std::vector<Monitor>> available_monitors() override {
        std::lock_guard lock(mutex_);
        if (monitors_error_.failed())
            return Result<std::vector<Monitor>>::failure(monitors_error_.error());
        return monitors_;
    }
    // Picks the first monitor whose work area holds the point, with the left and top edges inside
    // and the right and bottom edges outside; the sums are taken in double. With the default
    // screen {0, 0, 1920, 1040}, x 1919.5 is inside and x 1920 gives an empty optional, not an
    // error. fail_monitors does not affect this query.
    Result<std::optional<Monitor>> monitor_from_point(double x, double y) override {
        std::lock_guard lock(mutex_);
        for (const auto& m : monitors_) {
            const auto& a = m.work_area;
            if (x >= a.x && y >= a.y && x < double(a.x) + a.width && y < double(a.y) + a.height)
                return std::optional<Monitor>(m);
        }
        return std::optional<Monitor>();
    }
    // Empty when set_monitors was given no primary.
    Result<std::optional<Monitor>> primary_monitor() override {
        std::lock_guard lock(mutex_);
        if (primary_error_.failed())
            return Result<std::optional<Monitor>>::failure(primary_error_.error());
        return primary_;
    }
    Result<CursorPosition> cursor_position() override {
        std::lock_guard lock(mutex_);
        if (cursor_error_.failed()) return Result<CursorPosition>::failure(cursor_error_.error());
        return cursor_;
    }

    // Every call logs its options. A queued answer is used at once, and done runs after the lock
    // is released, so it may call into the shell. Otherwise done waits in pending_picks_, and
    // drop_pick is woken.
    void pick_files(FilePickerOptions options, std::function<void(FilePick)> done) override {
        std::unique_lock lock(mutex_);
        picker_options_.push_back(std::move(options));
        if (!pick_answers_.empty()) {
            FilePick answer = std::move(pick_answers_.front());
            pick_answers_.pop_front();
            lock.unlock();
            done(std::move(answer));
            return;
        }
        pending_picks_.push_back(std::move(done));
        changed_.notify_all();
    }

    // With on_post set, the hook receives the task after the lock is released, so it may post
    // again without deadlock.
    void post(std::function<void()> task) override {
        std::function<void(std::function<void()>)> hook;
        {
            std::lock_guard lock(mutex_);
            hook = on_post;
            if (!hook) {
                posted_.push_back(std::move(task));
                return;
            }
        }
        hook(std::move(task));
    }

    // The code is logged even when a hook is set.
    void exit(int code) override {
        std::function<void(int)> hook;
        {
            std::lock_guard lock(mutex_);
            exit_codes_.push_back(code);
            hook = on_exit;
        }
        if (hook) hook(code);
    }

    // --- what a test arranges ---
    std::shared_ptr<FakeWindow> fake_window(const std::string& label) {
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second;
    }
    void remove_window(const std::string& label) {
        std::lock_guard lock(mutex_);
        windows_.erase(label);
    }
    // The primary need not be in the list; monitor_from_point searches only the list.
    void set_monitors(std::vector<Monitor> m, std::optional<Monitor> primary) {
        std::lock_guard lock(mutex_);
        monitors_ = std::move(m);
        primary_ = std::move(primary);
    }
    void set_cursor(CursorPosition c) {
        std::lock_guard lock(mutex_);
        cursor_ = c;
    }
    void fail_monitors(std::string e) {
        std::lock_guard lock(mutex_);
        monitors_error_ = Failure{std::move(e)};
    }
    void fail_primary(std::string e) {
        std::lock_guard lock(mutex_);
        primary_error_ = Failure{std::move(e)};
    }
    void fail_cursor(std::string e) {
        std::lock_guard lock(mutex_);
        cursor_error_ = Failure{std::move(e)};
    }
    void fail_emit(std::string e) {
        std::lock_guard lock(mutex_);
        emit_error_ = Failure{std::move(e)};
    }

    // The answer of the next picker: at once when one is open, else kept
    // for the next one.
    void answer_pick(FilePick answer) {
        // Completes the oldest pending picker outside the lock, or queues the answer for a later
        // picker, first in first out.
        std::unique_lock lock(mutex_);
        if (!pending_picks_.empty()) {
            auto done = std::move(pending_picks_.front());
            pending_picks_.pop_front();
            lock.unlock();
            done(std::move(answer));
            return;
        }
        pick_answers_.push_back(std::move(answer));
    }
    // Closes the open picker without an answer, as a dialog torn down under
    // its caller would; waits for one to open first.
    void drop_pick() {
        std::unique_lock lock(mutex_);
        // Blocks until pick_files leaves a callback pending; changed_ is notified only there.
        changed_.wait(lock, [&] { return !pending_picks_.empty(); });
        auto done = std::move(pending_picks_.front());
        pending_picks_.pop_front();
        lock.unlock();
        // The callback is destroyed without being called, outside the lock, so whatever its
        // captures do when destroyed may use the shell.
        done = nullptr;
    }
    bool picker_open() const {
        std::lock_guard lock(mutex_);
        return !pending_picks_.empty();
    }
    std::vector<FilePickerOptions> picker_options() const {
        std::lock_guard lock(mutex_);
        return picker_options_;
    }

    // Runs the tasks posted so far (and those they post), in order.
    std::size_t run_posted() {
        std::size_t n = 0;
        // Each task is popped under the lock and run outside it, so a task that posts more does
        // not deadlock and its new tasks run in the same call; returns the count once the queue is
        // seen empty.
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (posted_.empty()) return n;
                task = std::move(posted_.front());
                posted_.pop_front();
            }
            task();
            ++n;
        }
    }

    // --- what a test reads back ---
    std::vector<EmittedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Keeps emission order.
    std::vector<EmittedEvent> events_named(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<EmittedEvent> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }
    void clear_events() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    std::vector<int> exit_codes() const {
        std::lock_guard lock(mutex_);
        return exit_codes_;
    }

  private:
    // With fail_emit set, the event is neither logged nor passed to on_emit; otherwise it is
    // logged, then handed to the hook outside the lock.
    Status record(EmittedEvent e) {
        std::function<void(const EmittedEvent&)> hook;
        {
            std::lock_guard lock(mutex_);
            if (emit_error_.failed()) return emit_error_;
            events_.push_back(e);
            hook = on_emit;
        }
        if (hook) hook(e);
        return Status();
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<FakeWindow>> windows_;
    std::vector<Monitor> monitors_;
    std::optional<Monitor> primary_;
    // The position reported until set_cursor changes it.
    CursorPosition cursor_{100, 100};
    // Each one stays ok until its fail_ setter runs, and none is cleared afterwards.
    Status monitors_error_, primary_error_, cursor_error_, emit_error_;
    std::deque<FilePick> pick_answers_;
    // Callbacks of pickers opened with no answer queued, oldest first.
    std::deque<std::function<void(FilePick)>> pending_picks_;
    std::vector<FilePickerOptions> picker_options_;
    std::deque<std::function<void()>> posted_;
    std::vector<EmittedEvent> events_;
    std::vector<int> exit_codes_;
};

}  // namespace plumora
