// A private slapd for the tests that need a directory: its own
// configuration and database in a temporary folder, on a loopback port,
// with the suffix dc=example,dc=com and ou=people below it, and the
// ldapadd and ldapsearch clients pointed at it. With TLS it also listens
// for ldaps on a second port, offers StartTLS on the first, refuses simple
// binds without TLS, and serves a self-signed certificate for 127.0.0.1
// (CertificateFile) that its own clients trust.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "testsupport/LoopbackPorts.h"
#include "testsupport/ProcessGroup.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane::testing {

inline constexpr const char* kSlapdPath = "/usr/sbin/slapd";
inline constexpr const char* kSlapdBase = "dc=example,dc=com";
inline constexpr const char* kSlapdAdmin = "cn=admin,dc=example,dc=com";
inline constexpr const char* kSlapdPassword = "secret";

// Schema lines for directories shaped like Active Directory: users (class
// user, an inetOrgPerson with userPrincipalName and sAMAccountName) and
// groups (class group, a groupOfNames with mail), for SlapdInstance's
// ExtraConfig.
inline constexpr const char* kADLikeSchema =
    "attributetype ( 1.3.6.1.4.1.32473.7.1.1 NAME 'userPrincipalName' EQUALITY caseIgnoreMatch "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
    "attributetype ( 1.3.6.1.4.1.32473.7.1.2 NAME 'sAMAccountName' EQUALITY caseIgnoreMatch "
    "SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )\n"
    "objectclass ( 1.3.6.1.4.1.32473.7.2.1 NAME 'user' SUP inetOrgPerson STRUCTURAL "
    "MAY ( userPrincipalName $ sAMAccountName ) )\n"
    "objectclass ( 1.3.6.1.4.1.32473.7.2.2 NAME 'group' SUP groupOfNames STRUCTURAL "
    "MAY ( mail $ sAMAccountName ) )\n";

// Whether a TCP connection to 127.0.0.1:Port is accepted.
inline bool CanConnectLoopback(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return ok;
}

// A private slapd on a loopback port: its own configuration and database in
// a temporary folder, the suffix dc=example,dc=com with ou=people below it.
// TLS as above. ExtraConfig (schema definitions, global limits) goes into
// slapd.conf after the standard schema includes, DatabaseConfig (limits of single binds,
// say) at the end of the database section.
class SlapdInstance {
  public:
    explicit SlapdInstance(bool tls = false, const std::string& extraConfig = "",
                           const std::string& databaseConfig = "")
        : tls_(tls) {
        if (::access(kSlapdPath, X_OK) != 0) return;
        ::mkdir(dir_.File("db").c_str(), 0700);
        std::string tlsConf;
        if (tls_) {
            const ToolResult cert = RunTool(
                "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
                "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                    ShellQuote(dir_.File("key.pem")) + " -out " + ShellQuote(CertificateFile()),
                60);
            if (cert.exitCode != 0) {
                error_ = cert.output;
                return;
            }
            tlsConf = "TLSCertificateFile " + CertificateFile() + "\nTLSCertificateKeyFile " +
                      dir_.File("key.pem") + "\nsecurity simple_bind=64\n";
        }
        const std::string conf =
            "include /etc/ldap/schema/core.schema\n"
            "include /etc/ldap/schema/cosine.schema\n"
            "include /etc/ldap/schema/inetorgperson.schema\n" +
            tlsConf + extraConfig + "\npidfile " + dir_.File("slapd.pid") +
            "\n"
            "modulepath /usr/lib/ldap\n"
            "moduleload back_mdb\n"
            "database mdb\n"
            "maxsize 10485760\n"
            "suffix \"" +
            std::string(kSlapdBase) +
            "\"\n"
            "rootdn \"" +
            std::string(kSlapdAdmin) +
            "\"\n"
            "rootpw " +
            std::string(kSlapdPassword) +
            "\n"
            "directory " +
            dir_.File("db") + "\n" + databaseConfig;
        const std::string confPath = WriteTestFile(dir_, "slapd.conf", conf);
        port_ = FreeLoopbackPort();
        std::string url = "ldap://127.0.0.1:" + std::to_string(port_) + "/";
        if (tls_) {
            tlsPort_ = FreeLoopbackPort();
            url += " ldaps://127.0.0.1:" + std::to_string(tlsPort_) + "/";
        }
        const std::string logPath = dir_.File("slapd.log");
        pid_ = ::fork();
        if (pid_ == 0) {
            EnterOwnProcessGroup();
            const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            if (log >= 0) {
                ::dup2(log, 1);
                ::dup2(log, 2);
            }
            ::execl(kSlapdPath, kSlapdPath, "-f", confPath.c_str(), "-h", url.c_str(), "-d", "0",
                    static_cast<char*>(nullptr));
            ::_exit(127);
        }
        PutInOwnProcessGroup(pid_);
        if (pid_ < 0 || !Eventually(
                            [&] {
                                return CanConnectLoopback(port_) &&
                                       (!tls_ || CanConnectLoopback(tlsPort_));
                            },
                            15000))
            return;
        const ToolResult r =
            Add("dn: dc=example,dc=com\nobjectClass: dcObject\nobjectClass: organization\n"
                "dc: example\no: Example\n\n"
                "dn: ou=people,dc=example,dc=com\nobjectClass: organizationalUnit\nou: people\n");
        running_ = r.exitCode == 0;
        if (!running_) error_ = r.output;
    }
    ~SlapdInstance() {
        if (pid_ > 0) EndProcessGroup(pid_);
    }
    SlapdInstance(const SlapdInstance&) = delete;
    SlapdInstance& operator=(const SlapdInstance&) = delete;

    bool Running() const { return running_; }
    std::string Why() const {
        return error_.empty() ? ReadTestFile(dir_.File("slapd.log")) : error_;
    }
    int Port() const { return port_; }
    std::string URL() const { return "ldap://127.0.0.1:" + std::to_string(port_); }
    // The ldaps port (TLS only, else 0) and the server's certificate.
    int TLSPort() const { return tlsPort_; }
    std::string CertificateFile() const { return dir_.File("cert.pem"); }

    // ldapadd with LDIF text.
    ToolResult Add(const std::string& ldif) const {
        const std::string path = WriteTestFile(dir_, "add.ldif", ldif);
        return RunTool(Client("ldapadd") + " -f " + ShellQuote(path), 30);
    }
    // ldapdelete of DN and everything below it.
    ToolResult Delete(const std::string& dn) const {
        return RunTool(Client("ldapdelete") + " -r " + ShellQuote(dn), 30);
    }
    // ldapsearch -LLL without line folding.
    std::string Search(const std::string& base, const std::string& scope = "sub",
                       const std::string& filter = "(objectClass=*)",
                       const std::string& attrs = "") const {
        return ToolOutput("timeout 30 " + Client("ldapsearch") + " -LLL -o ldif-wrap=no -b " +
                          ShellQuote(base) + " -s " + scope + " " + ShellQuote(filter) + " " +
                          attrs + " 2>/dev/null");
    }

  private:
    // A client command bound as the administrator (through StartTLS with
    // TLS).
    std::string Client(const std::string& tool) const {
        const std::string env =
            tls_ ? "env LDAPTLS_CACERT=" + ShellQuote(CertificateFile()) + " " : "";
        return env + tool + " -x " + (tls_ ? "-ZZ " : "") + "-H " + URL() + " -D " +
               ShellQuote(kSlapdAdmin) + " -w " + kSlapdPassword;
    }

    bool tls_ = false;
    TempDir dir_;
    int port_ = 0;
    int tlsPort_ = 0;
    pid_t pid_ = -1;
    bool running_ = false;
    std::string error_;
};

}  // namespace corvane::testing
