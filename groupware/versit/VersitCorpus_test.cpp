// Real-world cards and calendars through the versit objects: each file of
// the corpus (testdata/corpus, and the calendars python3-icalendar ships
// as its test data) is read into TvCard or TvCalendar and written again,
// and python3-vobject and python3-icalendar compare the two texts property
// by property: names with their groups, values, types and parameters.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "groupware/versit/VersitCalendar.h"
#include "groupware/versit/VersitTestZone.h"
#include "groupware/versit/VersitUnit.h"
#include "testsupport/PythonPeer.h"
#include "testsupport/TempDir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;

// The files of the corpus with the kind each is read as.
std::vector<std::pair<std::string, std::string>> CorpusFiles() {
    std::vector<std::pair<std::string, std::string>> files;
    auto add = [&files](const fs::path& folder) {
        std::error_code error;
        if (!fs::is_directory(folder, error)) return;
        std::vector<fs::path> found;
        for (const fs::directory_entry& entry : fs::directory_iterator(folder, error))
            found.push_back(entry.path());
        std::sort(found.begin(), found.end());
        for (const fs::path& path : found) {
            const std::string ext = path.extension().string();
            if (ext == ".vcf") files.emplace_back("card", path.string());
            if (ext == ".ics" || ext == ".vcs") files.emplace_back("calendar", path.string());
        }
    };
    add(testing::FixturePath("groupware/versit", "corpus"));
    add("/usr/lib/python3/dist-packages/icalendar/tests");
    return files;
}

// Files of python3-icalendar's test data that the library itself does not
// read as calendars (they test its failures).
bool PeerRefuses(const testing::TempDir& dir, const std::string& path) {
    int code = 0;
    testing::RunPython(dir,
                       "import sys, icalendar\n"
                       "icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())\n",
                       {path}, &code);
    return code != 0;
}

TEST(VersitCorpus, RealWorldFilesComeBackPropertyByProperty) {
    const testing::ScopedTZ tz("Europe/Berlin");
    const testing::TempDir dir;
    std::vector<std::string> args;
    int n = 0;
    for (const auto& [kind, path] : CorpusFiles()) {
        SCOPED_TRACE(path);
        const std::string text = testing::ReadTestFile(path);
        ASSERT_FALSE(text.empty());
        if (path.find("/dist-packages/") != std::string::npos && PeerRefuses(dir, path)) continue;
        std::string written;
        if (kind == "card") {
            TvCard card;
            ASSERT_TRUE(card.Parse(text, false, false));
            written = card.BuildText(true);
        } else {
            TvCalendar calendar;
            ASSERT_TRUE(calendar.Parse(text, false, false));
            written = calendar.BuildText(true);
        }
        args.push_back(kind);
        args.push_back(path);
        args.push_back(testing::WriteTestFile(
            dir, std::to_string(++n) + fs::path(path).extension().string(), written));
    }
    ASSERT_GE(n, 10);
    const std::string script =
        testing::ReadTestFile(testing::FixturePath("groupware/versit", "corpus-compare.py"));
    EXPECT_EQ(testing::RunPython(dir, script, args), "ok\n");
}

}  // namespace
}  // namespace corvane
