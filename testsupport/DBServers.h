// Database servers for tests: a private MariaDB server and a private
// Firebird server, each started on loopback in a temporary folder of its
// own and stopped (and reaped) when the object goes away, and a private
// unixODBC set-up with the MariaDB and SQLite ODBC drivers. Every wait is
// bounded; a server that does not come up reports why.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/LoopbackPorts.h"
#include "testsupport/ProcessGroup.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane::testing {

// A password of 16 letters and digits from the system's random source.
inline std::string RandomTestPassword() {
    std::random_device rd;
    const char* alphabet = "abcdefghijkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    std::string s;
    for (int i = 0; i < 16; ++i) s += alphabet[rd() % 56];
    return s;
}

inline bool ProgramExists(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

// The text of a file; '' when it cannot be read.
inline std::string ReadTextFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// A server program run in the background with its output in a log file.
// It dies with the test process (PR_SET_PDEATHSIG), runs in a process group
// of its own, and Stop ends the group with SIGTERM, then SIGKILL after
// TimeoutMs.
class ServerProcess {
  public:
    ServerProcess() = default;
    ~ServerProcess() { Stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
               const std::string& logFile) {
        pid_ = ::fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            EnterOwnProcessGroup();
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            const int out = ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            const int in = ::open("/dev/null", O_RDONLY);
            if (in >= 0) ::dup2(in, 0);
            if (out >= 0) {
                ::dup2(out, 1);
                ::dup2(out, 2);
            }
            for (const std::string& e : extraEnv) ::putenv(const_cast<char*>(e.c_str()));
            std::vector<char*> args;
            for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        PutInOwnProcessGroup(pid_);
        return true;
    }

    bool Running() {
        if (pid_ <= 0) return false;
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }

    void Stop(int timeoutMs = 20000) {
        if (pid_ <= 0) return;
        EndProcessGroup(pid_, SIGTERM, timeoutMs);
        pid_ = -1;
    }

  private:
    pid_t pid_ = -1;
};

// A MariaDB server of its own: a data folder made by mariadb-install-db,
// mariadbd on a free port of 127.0.0.1 and on a Unix socket in the folder,
// a database "corvane" and a user "corvane" with a random password.
class MariaDBServer {
  public:
    static constexpr const char* kServer = "/usr/sbin/mariadbd";
    static constexpr const char* kInstall = "/usr/bin/mariadb-install-db";
    static constexpr const char* kClient = "/usr/bin/mariadb";

    // '' when the server programs are installed, else why not.
    static std::string Missing() {
        for (const char* p : {kServer, kInstall, kClient})
            if (!ProgramExists(p)) return std::string(p) + " is not installed";
        return std::string();
    }

    // Starts the server; '' on success, else what went wrong.
    std::string Start() {
        const std::string missing = Missing();
        if (!missing.empty()) return missing;
        user_ = "corvane";
        password_ = RandomTestPassword();
        socket_ = dir_.File("mysqld.sock");
        const std::string data = dir_.File("data");
        const std::string tmp = dir_.File("tmp");
        std::filesystem::create_directories(tmp);
        const ToolResult install =
            // Its own temporary folder: parallel installs in /tmp meet on the
            // names of their temporary tables.
            RunTool("env TMPDIR=" + tmp + " " + kInstall + " --no-defaults --datadir=" + data +
                        " --tmpdir=" + tmp +
                        " --user=root --auth-root-authentication-method=normal --skip-test-db"
                        " --skip-name-resolve",
                    120);
        if (install.exitCode != 0) return "mariadb-install-db failed: " + install.output;
        // A port picked free can be taken by another test program before
        // the server binds it: a server that dies at start gets another.
        bool up = false;
        for (int attempt = 0; attempt < 3 && !up; ++attempt) {
            port_ = FreeLoopbackPort();
            if (port_ == 0) return "no free loopback port";
            const std::vector<std::string> argv = {kServer,
                                                   "--no-defaults",
                                                   "--datadir=" + data,
                                                   "--user=root",
                                                   "--bind-address=127.0.0.1",
                                                   "--port=" + std::to_string(port_),
                                                   "--socket=" + socket_,
                                                   "--pid-file=" + dir_.File("mysqld.pid"),
                                                   "--tmpdir=" + tmp,
                                                   "--skip-name-resolve",
                                                   "--skip-log-bin",
                                                   "--innodb-buffer-pool-size=16M",
                                                   "--max-allowed-packet=64M",
                                                   "--character-set-server=utf8mb4",
                                                   "--log-error=" + dir_.File("error.log")};
            if (!process_.Start(argv, {}, dir_.File("server.out"))) return "fork failed";
            up = Eventually(
                     [&] {
                         return !process_.Running() ||
                                (std::filesystem::exists(socket_) && LoopbackPortOpen(port_));
                     },
                     60000) &&
                 process_.Running();
            if (!up) process_.Stop();
        }
        if (!up) return "mariadbd did not come up: " + ReadTextFile(dir_.File("error.log"));
        const ToolResult setup = RootSQL(
            "CREATE DATABASE corvane CHARACTER SET utf8mb4; "
            "CREATE USER 'corvane'@'127.0.0.1' IDENTIFIED BY '" +
            password_ +
            "'; "
            "CREATE USER 'corvane'@'localhost' IDENTIFIED BY '" +
            password_ +
            "'; "
            "GRANT ALL ON corvane.* TO 'corvane'@'127.0.0.1'; "
            "GRANT ALL ON corvane.* TO 'corvane'@'localhost';");
        if (setup.exitCode != 0) return "setting up the database failed: " + setup.output;
        return std::string();
    }

    void Stop() { process_.Stop(); }

    // Runs SQL with the mariadb client as root over the socket.
    ToolResult RootSQL(const std::string& sql) const {
        return RunTool(
            std::string(kClient) + " --no-defaults -S " + socket_ + " -uroot -e \"" + sql + "\"",
            60);
    }
    // Runs SQL in the database "corvane" as its user and gives the rows
    // tab-separated, without column names.
    ToolResult ClientSQL(const std::string& sql) const {
        return RunTool(std::string(kClient) + " --no-defaults -h 127.0.0.1 -P " +
                           std::to_string(port_) + " -u" + user_ + " -p" + password_ +
                           " -N -B corvane -e \"" + sql + "\"",
                       60);
    }

    int Port() const { return port_; }
    const std::string& Socket() const { return socket_; }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }
    const TempDir& Dir() const { return dir_; }

  private:
    TempDir dir_;
    ServerProcess process_;
    int port_ = 0;
    std::string socket_;
    std::string user_;
    std::string password_;
};

// A Firebird server of its own: a root folder whose configuration listens
// on a free port of 127.0.0.1 only, a copy of the installed security
// database with a random SYSDBA password, and an empty database file.
class FirebirdServer {
  public:
    static constexpr const char* kServer = "/usr/sbin/firebird";
    static constexpr const char* kIsql = "/usr/bin/isql-fb";
    static constexpr const char* kLibRoot = "/usr/lib/x86_64-linux-gnu/firebird/3.0";
    static constexpr const char* kSecurityDb = "/var/lib/firebird/3.0/system/security3.fdb";

    static std::string Missing() {
        for (const char* p : {kServer, kIsql})
            if (!ProgramExists(p)) return std::string(p) + " is not installed";
        if (!std::filesystem::exists(kSecurityDb)) return std::string(kSecurityDb) + " is missing";
        return std::string();
    }

    std::string Start() {
        const std::string missing = Missing();
        if (!missing.empty()) return missing;
        namespace fs = std::filesystem;
        password_ = RandomTestPassword();
        const std::string root = dir_.File("root");
        fs::create_directories(root);
        fs::create_directories(dir_.File("lock"));
        fs::create_directories(dir_.File("tmp"));
        for (const char* part : {"UDF", "intl", "lib", "plugins", "firebird.msg"})
            fs::create_symlink(std::string(kLibRoot) + "/" + part, root + "/" + part);
        fs::copy_file(std::string(kLibRoot) + "/plugins.conf", root + "/plugins.conf");
        fs::copy_file(kSecurityDb, dir_.File("security3.fdb"));
        env_ = {"FIREBIRD=" + root, "FIREBIRD_LOCK=" + dir_.File("lock"),
                "FIREBIRD_TMP=" + dir_.File("tmp")};
        std::string envPrefix = "env";
        for (const std::string& e : env_) envPrefix += " " + e;
        WriteConfig(root, 0);
        {
            std::ofstream dbs(root + "/databases.conf");
            dbs << "security.db = " << dir_.File("security3.fdb")
                << "\n{\n  RemoteAccess = false\n}\n";
        }
        // The security database is opened directly (embedded) to set the
        // password, before the server holds it.
        const std::string setPassword = dir_.File("password.sql");
        {
            std::ofstream sql(setPassword);
            sql << "create or alter user SYSDBA password '" << password_
                << "' using plugin Srp;\ncommit;\n";
        }
        const ToolResult pw = RunTool(envPrefix + " " + kIsql + " -q -user SYSDBA -i " +
                                          setPassword + " " + dir_.File("security3.fdb"),
                                      60);
        if (pw.exitCode != 0) return "setting the SYSDBA password failed: " + pw.output;
        bool up = false;
        for (int attempt = 0; attempt < 3 && !up; ++attempt) {
            port_ = FreeLoopbackPort();
            if (port_ == 0) return "no free loopback port";
            WriteConfig(root, port_);
            if (!process_.Start({kServer}, env_, dir_.File("server.out"))) return "fork failed";
            up =
                Eventually([&] { return !process_.Running() || LoopbackPortOpen(port_); }, 30000) &&
                process_.Running();
            if (!up) process_.Stop();
        }
        if (!up) return "firebird did not come up: " + ReadTextFile(dir_.File("server.out"));
        database_ = dir_.File("corvane.fdb");
        const std::string create = dir_.File("create.sql");
        {
            std::ofstream sql(create);
            sql << "create database '" << Attach(database_) << "' user 'SYSDBA' password '"
                << password_ << "' default character set UTF8;\n";
        }
        const ToolResult made = RunTool(std::string(kIsql) + " -q -i " + create, 60);
        if (made.exitCode != 0)
            return "creating the database failed: " + made.output +
                   ReadTextFile(dir_.File("root/firebird.log"));
        return std::string();
    }

    // The server is a throwaway in a temporary folder, and its orderly
    // shutdown now and then takes 20 seconds and more at the end of a test
    // program: after three seconds it is killed.
    void Stop() { process_.Stop(3000); }

    // firebird.conf of the private root: the private security database
    // (never the installed one), and the server on Port of 127.0.0.1 only.
    void WriteConfig(const std::string& root, int port) const {
        std::ofstream conf(root + "/firebird.conf");
        conf << "SecurityDatabase = " << dir_.File("security3.fdb") << "\n"
             << "UdfAccess = None\nRemoteBindAddress = 127.0.0.1\n";
        if (port != 0)
            conf << "RemoteServicePort = " << port << "\nIpcName = corvane_fb_" << port << "\n";
    }

    // The attach text of a database file through this server.
    std::string Attach(const std::string& file) const {
        return "127.0.0.1/" + std::to_string(port_) + ":" + file;
    }
    // Runs SQL with isql-fb on the database as SYSDBA.
    ToolResult IsqlSQL(const std::string& sql) const {
        const std::string file = dir_.File("query-" + std::to_string(++queries_) + ".sql");
        {
            std::ofstream f(file);
            f << sql << "\n";
        }
        return RunTool(std::string(kIsql) + " -q -ch UTF8 -user SYSDBA -password " + password_ +
                           " -i " + file + " " + Attach(database_),
                       60);
    }

    int Port() const { return port_; }
    const std::string& Password() const { return password_; }
    const std::string& Database() const { return database_; }
    const TempDir& Dir() const { return dir_; }

  private:
    TempDir dir_;
    ServerProcess process_;
    int port_ = 0;
    std::string password_;
    std::string database_;
    std::vector<std::string> env_;
    mutable int queries_ = 0;
};

// A private unixODBC set-up: odbcinst.ini naming the MariaDB and SQLite ODBC
// drivers and odbc.ini with the data sources added, in a folder of its own;
// Activate points the driver manager of this process at them.
class ODBCSetup {
  public:
    static constexpr const char* kMariaDBDriver = "/usr/lib/x86_64-linux-gnu/odbc/libmaodbc.so";
    static constexpr const char* kSQLiteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

    static std::string Missing(const char* driver) {
        return std::filesystem::exists(driver) ? std::string()
                                               : std::string(driver) + " is not installed";
    }

    ODBCSetup() {
        std::ofstream inst(dir_.File("odbcinst.ini"));
        inst << "[MariaDB]\nDriver=" << kMariaDBDriver << "\n\n[SQLite3]\nDriver=" << kSQLiteDriver
             << "\n";
    }

    // Adds a data source section to odbc.ini.
    void AddDataSource(const std::string& name, const std::vector<std::string>& lines) {
        std::ofstream ini(dir_.File("odbc.ini"), std::ios::app);
        ini << "[" << name << "]\n";
        for (const std::string& l : lines) ini << l << "\n";
        ini << "\n";
    }

    void Activate() const {
        ::setenv("ODBCSYSINI", dir_.Path().c_str(), 1);
        ::setenv("ODBCINSTINI", "odbcinst.ini", 1);
        ::setenv("ODBCINI", dir_.File("odbc.ini").c_str(), 1);
    }

    const TempDir& Dir() const { return dir_; }

  private:
    TempDir dir_;
};

}  // namespace corvane::testing
