#include "voice/wav_guard.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <mutex>

namespace plumora {

namespace {

struct GuardSlot {
    std::atomic<std::uintptr_t> begin{0};
    std::atomic<std::uintptr_t> end{0};
    std::atomic<std::atomic<bool>*> cut_short{nullptr};
};

// More files than voices and queue tracks can hold open at once.
constexpr std::size_t kSlots = 1024;
std::array<GuardSlot, kSlots> g_slots;
std::mutex g_claim_mutex;  // registering threads only; never the handler
struct sigaction g_previous {};

void on_bus_error(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
    for (GuardSlot& slot : g_slots) {
        const std::uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        if (begin == 0 || address < begin || address >= slot.end.load(std::memory_order_acquire))
            continue;
        const auto page_size = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
        void* page = reinterpret_cast<void*>(address & ~(page_size - 1));
        if (::mmap(page, page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) ==
            MAP_FAILED)
            break;
        if (std::atomic<bool>* flag = slot.cut_short.load(std::memory_order_acquire))
            flag->store(true, std::memory_order_release);
        return;  // the read is retried and finds zeros
    }
    // Not ours: as if this handler had never been there.
    if (g_previous.sa_flags & SA_SIGINFO) {
        g_previous.sa_sigaction(signal, info, context);
    } else if (g_previous.sa_handler != SIG_DFL && g_previous.sa_handler != SIG_IGN) {
        g_previous.sa_handler(signal);
    } else {
        ::signal(SIGBUS, SIG_DFL);  // the fault recurs on return and kills
    }
}

void install_handler() {
    struct sigaction action {};
    action.sa_sigaction = on_bus_error;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &g_previous);
}

}  // namespace

bool guard_wav_mapping(const std::uint8_t* view, std::uint64_t length,
                       std::atomic<bool>* cut_short) {
    static std::once_flag installed;
    std::call_once(installed, install_handler);
    std::lock_guard lock(g_claim_mutex);
    for (GuardSlot& slot : g_slots) {
        if (slot.begin.load(std::memory_order_relaxed) != 0) continue;
        const auto begin = reinterpret_cast<std::uintptr_t>(view);
        slot.cut_short.store(cut_short, std::memory_order_relaxed);
        slot.end.store(begin + length, std::memory_order_release);
        slot.begin.store(begin, std::memory_order_release);
        return true;
    }
    return false;
}

void release_wav_mapping(const std::uint8_t* view) {
    // The last holder may let go on the audio thread: no lock here, only a
    // store into the slot that this mapping alone owns.
    const auto begin = reinterpret_cast<std::uintptr_t>(view);
    for (GuardSlot& slot : g_slots) {
        if (slot.begin.load(std::memory_order_acquire) != begin) continue;
        slot.begin.store(0, std::memory_order_release);
        return;
    }
}

}  // namespace plumora
