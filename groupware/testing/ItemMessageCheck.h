// Groupware item messages as python3 reads them: the email parser checks
// each message's header and parts, icalendar or vobject its item part, and
// the item part must hold the item's text; the BODYSTRUCTURE python finds
// must be the one the message was given.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"

namespace corvane::testing {

struct GWItemMessage {
    std::string Name;       // names the case and its files in the folder
    std::string File;       // the message file
    std::string Content;    // what its item part holds
    std::string ID;         // the item's id
    std::string Structure;  // the BODYSTRUCTURE it was given
};

inline void ExpectPythonReadsItemMessages(const TempDir& dir,
                                          const std::vector<GWItemMessage>& messages,
                                          const std::string& owner = "joe@example.com") {
    std::vector<std::string> args = {"--from=" + owner};
    for (const GWItemMessage& m : messages) {
        const std::string want = dir.Folder() + m.Name + ".want";
        WriteRaw(want, m.Content);
        args.insert(args.end(), {m.File, want, m.ID});
    }
    const testing::ClientLines lines =
        RunPythonLines(dir, ReadTestFile(FixturePath("groupware/imap", "item_messages.py")), args);
    ASSERT_EQ(lines.size(), 2 * messages.size()) << ::testing::PrintToString(lines);
    for (std::size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(messages[i].Name);
        EXPECT_EQ(lines[2 * i], "PROBLEMS ");
        EXPECT_EQ(lines[2 * i + 1], "BS " + messages[i].Structure);
    }
}

}  // namespace corvane::testing
