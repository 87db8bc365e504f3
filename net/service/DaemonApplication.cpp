#include "net/service/DaemonApplication.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/os/FileNames.h"
#include "platform/os/MessageQueue.h"
#include "platform/os/OSLayer.h"

namespace corvane {

namespace {

constexpr int kSignals[] = {SIGHUP, SIGTERM, SIGINT, SIGQUIT, SIGCHLD};

std::mutex gAppMutex;
TrwDaemonApplication* gApp = nullptr;

// The self-pipe: written by the signal handler, read by the main loop.
std::atomic<int> gSignalReadFd{-1};
std::atomic<int> gSignalWriteFd{-1};

extern "C" void DaemonSignalHandler(int signal) {
    // Only async-signal-safe calls here.
    const int saved = errno;
    const int fd = gSignalWriteFd.load(std::memory_order_relaxed);
    if (fd >= 0) {
        const unsigned char b = static_cast<unsigned char>(signal);
        [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
    }
    errno = saved;
}

void EnsureSignalPipe() {
    if (gSignalReadFd.load() >= 0) return;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    gSignalReadFd.store(fds[0]);
    gSignalWriteFd.store(fds[1]);
}

void CloseSignalPipe() {
    const int r = gSignalReadFd.exchange(-1);
    const int w = gSignalWriteFd.exchange(-1);
    if (r >= 0) ::close(r);
    if (w >= 0) ::close(w);
}

}  // namespace

TrwDaemonApplication::TrwDaemonApplication(TComponent* owner) : TComponent(owner) {}

TrwDaemonApplication::~TrwDaemonApplication() {
    for (auto it = ownedComponents_.rbegin(); it != ownedComponents_.rend(); ++it) delete *it;
    ownedComponents_.clear();
    {
        std::lock_guard<std::mutex> guard(gAppMutex);
        if (gApp == this) gApp = nullptr;
    }
    RestoreSignals();
}

void TrwDaemonApplication::HandleSignal(std::int32_t signal) {
    LastSignal = signal;
    if (signal == SIGINT || signal == SIGQUIT || signal == SIGTERM) Running = false;
    if (OnSignal) OnSignal(this);
}

void TrwDaemonApplication::Daemonize(bool fork, bool sigHup, bool sigTerm, bool sigInt,
                                     bool sigQuit, bool sigChld) {
    if (fork) {
        std::fflush(stdout);
        std::fflush(stderr);
        const pid_t pid = ::fork();
        if (pid < 0) std::exit(1);
        if (pid > 0) {
            std::printf("%s daemon started.\n", ProgramFileName().c_str());
            std::fflush(stdout);
            ::_exit(0);
        }
        // Nothing inherited stays open; the standard descriptors point at
        // /dev/null so that a stray write or read never meets a file or
        // socket that later takes their numbers.
        CloseSignalPipe();
        for (int fd = 0; fd <= 1024; ++fd) ::close(fd);
#ifdef SYS_close_range
        // And any inherited above that (ignored where the kernel lacks it).
        ::syscall(SYS_close_range, 1025u, ~0u, 0u);
#endif
        const int devNull = ::open("/dev/null", O_RDWR);
        if (devNull >= 0) {
            for (int fd = 0; fd <= 2; ++fd)
                if (devNull != fd) ::dup2(devNull, fd);
            if (devNull > 2) ::close(devNull);
        }
        ::umask(002);
        if (::setsid() < 0) std::exit(1);
    }
    if (::getuid() == 0) {
        if (::prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0) std::exit(1);
    }
    EnsureSignalPipe();
    const bool selected[kSignalCount] = {sigHup, sigTerm, sigInt, sigQuit, sigChld};
    for (int i = 0; i < kSignalCount; ++i) {
        if (!selected[i] || saved_[i].Taken) continue;
        struct sigaction action {};
        action.sa_handler = DaemonSignalHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        if (::sigaction(kSignals[i], &action, &saved_[i].Action) == 0) saved_[i].Taken = true;
    }
    Running = true;
}

bool TrwDaemonApplication::ProcessSignals(std::int32_t timeoutMs) {
    const int fd = gSignalReadFd.load();
    if (fd < 0) {
        if (timeoutMs > 0) Sleep(static_cast<std::uint32_t>(timeoutMs));
        return false;
    }
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, timeoutMs < 0 ? -1 : timeoutMs);
    if (r <= 0) return false;
    bool any = false;
    unsigned char buf[64];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
            HandleSignal(buf[i]);
            any = true;
        }
    }
    return any;
}

void TrwDaemonApplication::Run() {
    while (Running) {
        const std::int32_t step = Interval > 0 ? Interval.load() : 1000;
        ProcessSignals(step);
    }
    Sleep(500);
    Shutdown();
}

void TrwDaemonApplication::Shutdown() {
    RestoreSignals();
    while (!ownedComponents_.empty()) {
        TComponent* last = ownedComponents_.back();
        ownedComponents_.pop_back();
        delete last;
    }
}

void TrwDaemonApplication::RestoreSignals() {
    for (int i = 0; i < kSignalCount; ++i) {
        if (!saved_[i].Taken) continue;
        ::sigaction(kSignals[i], &saved_[i].Action, nullptr);
        saved_[i].Taken = false;
    }
}

TrwDaemonApplication* GetDaemonApplication() {
    std::lock_guard<std::mutex> guard(gAppMutex);
    if (gApp == nullptr) {
        gApp = new TrwDaemonApplication(nullptr);
        SignalApplicationHook().Set([](std::int32_t signal) { SignalDaemonApplication(signal); });
    }
    return gApp;
}

void FreeDaemonApplication() {
    TrwDaemonApplication* app;
    {
        std::lock_guard<std::mutex> guard(gAppMutex);
        app = gApp;
    }
    delete app;  // the destructor clears gApp
}

void SignalDaemonApplication(std::int32_t signal) {
    // Once the main loop reads the self-pipe, the signal goes through it, so
    // that it wakes the loop and is handled on the loop's thread.
    const int fd = gSignalWriteFd.load();
    if (fd >= 0 && signal > 0 && signal < 256) {
        DaemonSignalHandler(signal);
        return;
    }
    TrwDaemonApplication* app;
    {
        std::lock_guard<std::mutex> guard(gAppMutex);
        app = gApp;
    }
    if (app != nullptr) app->HandleSignal(signal);
}

}  // namespace corvane
