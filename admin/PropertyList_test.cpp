/*
 * Checks which values a property listing hides. A reader callback backed by a map supplies the
 * values, and each case lists the variables for one prefix and mask and looks for one expected
 * line. Wildcard listings are also searched as a whole for the secret.
 */
#include "admin/PropertyList.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "config/APIConstants.h"

namespace corvane {
namespace {

// A wildcard listing shows no password, key or connection password in
// clear, and what is no secret as it is; an exact name reads the value.
TEST(PropertyListTest, WildcardListingsHideEverySecret) {
    LoadAPIConstants();
    // Every secret is the same text "Pw1", so a single search of a listing finds a leak from any
    // of these variables.
    const std::map<std::string, std::string> values = {
        {"m_listfile", "lists,sa,Pw1,SELECT a FROM t"},
        {"g_listfile", "lists,sa,Pw1,SELECT a FROM t"},
        {"l_listfile", "members.txt"},
        {"m_odbc", "lists;sa;Pw1;h;3;2"},
        {"c_system_logging_general_odbclogconn", "logs;sa;Pw1;h;3;2"},
        {"c_mail_smtp_other_spfsrskey", "Pw1"},
        {"c_gw_connectionstring", "gw;sa;Pw1;h;7;3"},
        {"c_as_challenge_connectionstring", "as;sa;Pw1;h;7;3|as2;sa;Pw1;k;7;3"},
        {"c_gw_superpass", "Pw1"},
    };
    // A name missing from the map answers "plain", since a wildcard also reaches table variables
    // that are not set up here.
    auto read = [&](const std::string& name) {
        const auto it = values.find(name);
        return TVariant(it == values.end() ? std::string("plain") : it->second);
    };
    struct Case {
        const char* prefix;
        const char* mask;
        const char* line;
    };
    // In the composite values only the third field becomes "*", and with two connections joined by
    // '|' this happens in each. "C_GW_SuperPass" matches despite its case and, having no wildcard,
    // shows its value.
    const Case cases[] = {
        {"m_", "m_*", "m_listfile: lists,sa,*,SELECT a FROM t\r\n"},
        {"g_", "g_*", "g_listfile: lists,sa,*,SELECT a FROM t\r\n"},
        {"l_", "l_*", "l_listfile: members.txt\r\n"},
        {"m_", "m_*", "m_odbc: lists;sa;*;h;3;2\r\n"},
        {"c_", "c_*", "c_system_logging_general_odbclogconn: logs;sa;*;h;3;2\r\n"},
        {"c_", "c_*", "c_mail_smtp_other_spfsrskey: *\r\n"},
        {"c_", "c_*", "c_gw_connectionstring: gw;sa;*;h;7;3\r\n"},
        {"c_", "c_*", "c_as_challenge_connectionstring: as;sa;*;h;7;3|as2;sa;*;k;7;3\r\n"},
        {"c_", "c_gw_*", "c_gw_superpass: *\r\n"},
        {"c_", "C_GW_SuperPass", "c_gw_superpass: Pw1\r\n"},
        {"c_", "c_timezone", "c_timezone: plain\r\n"},
    };
    for (const Case& c : cases) {
        const std::string listing = ListObjectProperties(c.prefix, c.mask, read);
        // The line is searched for, not compared with the whole listing, because other variables
        // under the same prefix are listed too.
        EXPECT_NE(listing.find(c.line), std::string::npos) << c.mask << " " << c.line;
        // Exact names are meant to show the value, so the search for the secret applies to
        // wildcard masks only.
        if (std::string(c.mask).find('*') == std::string::npos) continue;
        EXPECT_EQ(listing.find("Pw1"), std::string::npos) << c.mask << ":\n" << listing;
    }
}

}  // namespace
}  // namespace corvane
