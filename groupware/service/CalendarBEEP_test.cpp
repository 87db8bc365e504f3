/*
 * Checks the gate in front of the groupware calls by calling ServeCalendarBEEPMessage directly
 * with hand-filled sessions, so no socket or TLS handshake is involved. A table of peers, TLS
 * states and content types gives the expected outcome of each combination.
 */
#include "groupware/service/CalendarBEEP.h"

#include <gtest/gtest.h>

#include "core/testing/CoreTestSupport.h"
#include "net/beep/BEEPCallCalendar.h"

namespace corvane {
namespace {

// Which BEEP messages reach the call interface: only calls, and from
// another host only over TLS.
TEST(CalendarBEEPTest, CallsFromOtherHostsNeedTLS) {
    testing::CoreInstallation inst;
    // One request serves all rows, so a differing outcome comes from the peer, the TLS state or
    // the content type.
    const std::string version = BuildCalendarCallPayload("getserverversion", "", "", "", "");
    // clang-format off
    struct Case {
        const char* peer;
        bool secure;
        std::string_view type;
        bool served;
        std::int32_t code;
    };
    // The last row differs from the fourth only in letter case and must still be served. Served
    // rows also need CheckGWTables to report nothing missing, or they would be refused.
    const Case cases[] = {
        {"127.0.0.1",  false, kGroupwareBEEPContentType, true,  0},
        {"::1",        false, kGroupwareBEEPContentType, true,  0},
        {"192.0.2.7",  false, kGroupwareBEEPContentType, false, kBEEPErrorNeedsTLS},
        {"192.0.2.7",  true,  kGroupwareBEEPContentType, true,  0},
        {"127.0.0.1",  false, "text/plain",              false, kBEEPErrorNotTaken},
        {"192.0.2.7",  true,  "APPLICATION/CORVANE-CALENDAR", true, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.peer) + " " + std::string(c.type));
        TBEEPServerSession session;
        session.PeerAddress = c.peer;
        session.Secure = c.secure;
        // A fresh connection for each row keeps the Secure flag of one row from leaking into the
        // next.
        TCalendarConnection connection;
        connection.Name = c.peer;
        std::string reply;
        std::int32_t code = 0;
        EXPECT_EQ(ServeCalendarBEEPMessage(session, connection, c.type, version, reply, code),
                  c.served);
        if (c.served) {
            // Comparing the text shows that the call really ran, which the true result alone would
            // not.
            EXPECT_EQ(reply, "10.0.3 RHEL5.4");
            EXPECT_EQ(connection.Secure, c.secure);
        } else {
            EXPECT_EQ(code, c.code);
            EXPECT_FALSE(reply.empty());
        }
    }
}

}  // namespace
}  // namespace corvane
