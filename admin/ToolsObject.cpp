#include "admin/ToolsObject.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/os/LoggingHook.h"

namespace corvane {

std::vector<std::string> SplitProgramParameters(std::string_view parameters) {
    std::vector<std::string> args;
    std::string current;
    bool inArg = false;
    bool quoted = false;
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        const char c = parameters[i];
        if (c == '\\' && i + 1 < parameters.size() && parameters[i + 1] == '"') {
            current += '"';
            inArg = true;
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArg) args.push_back(current);
            current.clear();
            inArg = false;
        } else {
            current += c;
            inArg = true;
        }
    }
    if (inArg) args.push_back(current);
    return args;
}

namespace {

// Reads exactly Count bytes unless the other end closes first; the bytes
// read.
std::size_t ReadFull(int fd, void* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::read(fd, static_cast<char*>(buffer) + done, count - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

}  // namespace

std::int32_t TTools::ExecuteFile(std::string_view file, std::string_view parameters) {
    if (file.empty() || file.find('\0') != std::string_view::npos ||
        parameters.find('\0') != std::string_view::npos) {
        return -1;
    }
    // Everything the children need is built before the fork: after it, a
    // child of a threaded process may only make async-signal-safe calls.
    std::vector<std::string> items;
    items.emplace_back(file);
    for (std::string& a : SplitProgramParameters(parameters)) items.push_back(std::move(a));
    std::vector<char*> argv;
    for (std::string& s : items) argv.push_back(s.data());
    argv.push_back(nullptr);

    // The pipe carries the grandchild's process id (from the child), then
    // an errno when the exec failed; its write ends close on exec.
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t child = ::fork();
    if (child < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (child == 0) {
        // The child starts the program as its own child and ends at once,
        // so the program is adopted by init and reaped there.
        ::close(fds[0]);
        const pid_t grandchild = ::fork();
        if (grandchild == 0) {
            ::setsid();
            ::signal(SIGPIPE, SIG_DFL);
            const int devNull = ::open("/dev/null", O_RDONLY);
            if (devNull >= 0) {
                ::dup2(devNull, 0);
                if (devNull > 2) ::close(devNull);
            }
            for (int fd = 3; fd < 1024; ++fd) {
                if (fd != fds[1]) ::close(fd);
            }
            ::execvp(argv[0], argv.data());
            const int error = errno;
            [[maybe_unused]] const ssize_t w = ::write(fds[1], &error, sizeof error);
            ::_exit(127);
        }
        const std::int32_t id = grandchild > 0 ? grandchild : -1;
        [[maybe_unused]] const ssize_t w = ::write(fds[1], &id, sizeof id);
        ::_exit(0);
    }
    ::close(fds[1]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    std::int32_t pid = -1;
    int error = 0;
    const bool gotPid = ReadFull(fds[0], &pid, sizeof pid) == sizeof pid;
    const bool execFailed = gotPid && pid > 0 && ReadFull(fds[0], &error, sizeof error) > 0;
    ::close(fds[0]);
    if (!gotPid || pid <= 0 || execFailed) {
        CallLoggingProc("Could not start " + std::string(file) +
                        (execFailed ? ": " + std::string(std::strerror(error)) : std::string()));
        return -1;
    }
    return pid;
}

namespace {

// "executefile" (window handle, operation, file, parameters, folder, show
// mode): only the file and its parameters are used.
void DispatchExecuteFile(TTools& tools, const TDispatchArgs& args, TVariant& result) {
    result = tools.ExecuteFile(args.Text(2), args.Text(3));
}

}  // namespace

std::span<const TMethodRow> TTools::MethodTable() const {
    static constexpr TMethodRow kRows[] = {
        MethodBy<nullptr, &DispatchExecuteFile>("ExecuteFile"),
    };
    return kRows;
}

}  // namespace corvane
