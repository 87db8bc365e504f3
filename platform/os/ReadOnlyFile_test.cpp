#include "platform/os/ReadOnlyFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "testsupport/TempDir.h"

namespace corvane {
namespace {

// Sequential reads move on from the position, reads at an offset leave it
// alone; a missing file does not open and keeps errno; reopening closes.
TEST(ReadOnlyFileTest, ReadsInOrderAndAtOffsets) {
    testing::TempDir dir;
    const std::string path = dir.File("m.txt");
    std::ofstream(path, std::ios::binary) << "0123456789";
    TReadOnlyFile file(path);
    ASSERT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Size(), 10);
    char buf[16];
    ASSERT_EQ(file.Read(buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "0123");
    ASSERT_EQ(file.ReadAt(buf, 3, 7), 3);
    EXPECT_EQ(std::string(buf, 3), "789");
    EXPECT_EQ(file.ReadAt(buf, 3, 10), 0);
    ASSERT_EQ(file.Read(buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "456789");
    EXPECT_EQ(file.Read(buf, sizeof buf), 0);

    EXPECT_FALSE(file.Open(dir.File("missing")));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.Size(), -1);
    EXPECT_EQ(file.Read(buf, 1), -1);
}

}  // namespace
}  // namespace corvane
