// A service program run as a daemon on an installation that mailadm made,
// for the tests that judge a service as a process, and the wiring that
// points this process's pipe calls at that installation.
#pragma once

#include <signal.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/testing/MailAdmTestSupport.h"
#include "core/ServerPaths.h"
#include "core/ServiceControl.h"
#include "net/pipe/PipeUnit.h"
#include "platform/os/OSLayer.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane::testing {

// The daemon Program (a path) on Installation, whose pid file is the
// installation's PidFile ("var/smtp.pid").
class ServiceDaemon {
  public:
    ServiceDaemon(const MailAdmInstallation& installation, std::string program, std::string pidFile)
        : installation_(installation), program_(std::move(program)), pidFile_(std::move(pidFile)) {}

    // The process id of the pid file; -1 while there is none.
    int Pid() const {
        const std::string text = ReadRaw(installation_.File(pidFile_));
        return text.empty() ? -1 : std::atoi(text.c_str());
    }
    // Runs the program with --installdir, which starts the daemon and
    // returns; its output (standard error too), its exit code in ExitCode.
    std::string Start(int* exitCode) const {
        return ToolOutput(program_ + " --installdir=" + installation_.Path() + " 2>&1", exitCode);
    }
    // Start, then waits (30 seconds at most) until the pid file names the
    // daemon and Port takes connections. False when the program failed or
    // the port did not open; Output holds what the program said.
    bool StartListening(int port, std::string& output) const {
        int rc = -1;
        output = Start(&rc);
        if (rc != 0) return false;
        return Eventually([this, port] { return Pid() > 1 && LoopbackPortOpen(port); }, 30000);
    }
    // Ends the daemon with Signal and waits until the process is gone (a
    // zombie that init has not reaped yet counts as gone; SIGKILL after 30
    // seconds); false when it had no pid or had to be killed.
    bool Stop(int signal = SIGTERM) const {
        const int pid = Pid();
        if (pid <= 1) return false;
        ::kill(pid, signal);
        const bool gone = Eventually([pid] { return !ProcessIsRunning(pid); }, 30000);
        if (!gone) ::kill(pid, SIGKILL);
        return gone;
    }

  private:
    const MailAdmInstallation& installation_;
    std::string program_;
    std::string pidFile_;
};

// While it lives, this process's pipe calls go to the services of
// Installation; the previous installation folder comes back after.
class ServicePipeWiring {
  public:
    explicit ServicePipeWiring(const MailAdmInstallation& installation) {
        SetInstallFolder(installation.Path());
        ResetPipePath();
        InstallServiceControlHooks();
    }
    ~ServicePipeWiring() {
        ResetPipePath();
        SetInstallFolder(saved_);
    }
    ServicePipeWiring(const ServicePipeWiring&) = delete;
    ServicePipeWiring& operator=(const ServicePipeWiring&) = delete;

  private:
    std::string saved_ = InstallFolder();
};

// The shell command of a caller of a service's text pipe calls, written
// into Dir as a python3 program that every user may read (so that it can
// run as another user): it connects to Pipe once per call of Calls
// (fields joined by '|'), sends it as request Code and prints
// "reply <text>", or "refused" when the connection is refused or closed
// without an answer.
inline std::string PipeTextCallerCommand(const TempDir& dir, const std::string& pipe, int code,
                                         const std::vector<std::string>& calls) {
    const std::string script = WriteTestFile(dir, "pipe_call.py", R"PY(
import base64, socket, struct, sys
def call(path, code, *fields):
    fields = list(fields) + [''] * (8 - len(fields))
    payload = b';'.join(base64.b64encode(f.encode()) for f in fields)
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(20)
    try:
        s.connect(path)
        s.sendall(struct.pack('<ii', code, 4 + len(payload)) + payload)
        data = b''
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
            if len(data) >= 4 and len(data) >= 4 + struct.unpack('<i', data[:4])[0]:
                break
    except OSError:
        return 'refused'
    if len(data) < 4:
        return 'refused'
    return 'reply ' + data[4:4 + struct.unpack('<i', data[:4])[0]].decode()
for fields in sys.argv[3:]:
    print(call(sys.argv[1], int(sys.argv[2]), *fields.split('|')))
)PY");
    ::chmod(dir.Folder().c_str(), 0755);
    ::chmod(script.c_str(), 0644);
    std::string command = std::string(kPython) + " " + ShellQuote(script) + " " + ShellQuote(pipe) +
                          " " + std::to_string(code);
    for (const std::string& c : calls) command += " " + ShellQuote(c);
    return command + " 2>&1";
}

}  // namespace corvane::testing
