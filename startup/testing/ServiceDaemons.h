// The IMAP and SMTP service programs of the process tests, run as daemons
// on one installation that mailadm made: the settings that put every
// service on loopback, and the start of a set of daemons.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "cli/testing/ServiceDaemon.h"
#include "net/testing/SocketTestSupport.h"
#include "testsupport/LoopbackPorts.h"
#include "testsupport/Waiting.h"

namespace corvane::testing {

// The mailadm words that bind the IMAP, POP3 and SMTP services to
// 127.0.0.1 on the given ports (0: a free one of no interest to the test)
// and have accounts log in by their full address.
inline std::vector<std::string> LoopbackServiceSettings(int imapPort, int imapSSLPort,
                                                        int pop3SSLPort, int smtpPort) {
    const auto port = [](int p) { return std::to_string(p ? p : UnusedPort()); };
    return {"modify",
            "system",
            "c_system_services_bindipaddress",
            "127.0.0.1",
            "c_system_services_imap_port",
            port(imapPort),
            "c_system_services_imap_sslport",
            port(imapSSLPort),
            "c_system_services_pop3_port",
            port(0),
            "c_system_services_pop3_sslport",
            port(pop3SSLPort),
            "c_system_services_smtp_port",
            port(smtpPort),
            "c_system_services_smtp_altport",
            port(0),
            "c_system_services_smtp_sslport",
            port(0),
            "c_accounts_policies_login_loginsettings",
            "1"};
}

// Starts each daemon and waits, 30 seconds at most, until it has written
// its pid file and accepts connections on its port; a failure fails the
// calling test with the program's output.
inline void StartDaemons(const std::vector<std::pair<ServiceDaemon*, int>>& daemons) {
    for (const auto& [daemon, port] : daemons) {
        int rc = -1;
        const std::string out = daemon->Start(&rc);
        ASSERT_EQ(rc, 0) << out;
        ASSERT_TRUE(
            Eventually([&, d = daemon, p = port] { return d->Pid() > 1 && CanConnect(p); }, 30000))
            << out;
    }
}

}  // namespace corvane::testing
