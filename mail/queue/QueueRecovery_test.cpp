/*
 * Exercises queue recovery and the file lock it relies on with real files on disk. The recovery
 * tests lay out a folder as a killed server would leave it, run the recovery once or twice and
 * compare both the counters and the exact set of names that remain. The lock tests then show why
 * recovery can tell a dead writer from a live one: a lock ends with the process that holds it, and
 * it belongs to the file rather than to the name.
 */
#include "mail/queue/QueueRecovery.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include "core/testing/CoreTestSupport.h"
#include "testsupport/ErrorLogTap.h"
#include "testsupport/TestFiles.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::ReadRaw;
using testing::WriteRaw;

// Lists every entry, subfolders included, which is why a test that nests the retry folder finds
// "retry" among the names.
std::set<std::string> Names(const std::string& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename());
    return names;
}

TEST(QueueRecovery, OutgoingRepairRemovesUnfinishedFilesAndGivesBackClaims) {
    testing::CoreInstallation installation;
    testing::ErrorLogTap errors;
    const std::string folder = installation.Mail("_outgoing/");
    fs::create_directories(folder);
    WriteRaw(folder + "a.tm$", "claimed");        // a delivery that was cut short
    WriteRaw(folder + "b.tmw", "");               // reserved, nothing written yet
    WriteRaw(folder + "c.tmw", "From: <x>\r\n");  // header block, message missing
    WriteRaw(folder + "d.tmw", "being written");  // its writer still runs
    WriteRaw(folder + "e.tmp", "waiting");
    WriteRaw(folder + "f.tm$", "same");
    WriteRaw(folder + "f.tmp", "same");  // a move cut short
    TQueueFileLock writer;
    // The lock is the only thing that sets d.tmw apart from b.tmw and c.tmw, so it has to be held
    // before recovery runs.
    ASSERT_TRUE(writer.Acquire(folder + "d.tmw"));

    const TQueueRecovery r = RecoverOutgoingQueue(folder);
    // Only a.tm$ counts as restored. The three partial copies are b.tmw, c.tmw and one of the two
    // f files, whose contents are the same.
    EXPECT_EQ(r.Restored, 1);
    EXPECT_EQ(r.PartialCopies, 3);
    EXPECT_EQ(Names(folder), (std::set<std::string>{"a.tmp", "d.tmw", "e.tmp", "f.tmp"}));
    EXPECT_EQ(ReadRaw(folder + "a.tmp"), "claimed");
    writer.Release();
    // With the lock gone d.tmw is an unfinished file like the others, so a second run removes
    // exactly that one.
    EXPECT_EQ(RecoverOutgoingQueue(folder).PartialCopies, 1);
    EXPECT_EQ(Names(folder), (std::set<std::string>{"a.tmp", "e.tmp", "f.tmp"}));
}

TEST(QueueRecovery, ARetryRewriteCutShortKeepsOnlyTheLaterAttempt) {
    // A partial delivery rewrote the file without the served recipient into
    // its next retry name; the kill came before the old file was removed.
    testing::CoreInstallation installation;
    const std::string outgoing = installation.Mail("_outgoing/");
    const std::string retry = outgoing + "retry/";
    fs::create_directories(retry);
    const std::string message = "Received: x\r\nTo: <b@r.test>\r\n\r\nbody\r\n";
    // The text after the envelope lines is identical in both x files; only the envelope differs,
    // with two recipients here and the one still unserved in the retry file.
    WriteRaw(outgoing + "x.tm$",
             "MsgID: A1\r\nFrom: <s@l.test>\r\nTo: <a@r.test>\r\n"
             "To: <b@r.test>\r\n" +
                 message);
    WriteRaw(retry + "x-1700000000_1.tm$",
             "MsgID: A1\r\nFrom: <s@l.test>\r\nTo: <b@r.test>\r\n" + message);
    // Two messages of one base name that are no rewrite of each other stay.
    WriteRaw(outgoing + "y.tmp", "From: <s@l.test>\r\nTo: <a@r.test>\r\nfirst\r\n");
    WriteRaw(retry + "y-1700000000_1.tmp", "From: <s@l.test>\r\nTo: <c@r.test>\r\nother\r\n");

    const TQueueRecovery r = RecoverOutgoingQueues(outgoing, retry);
    // The x files are the only two .tm$ claims, so the count of 2 includes the outgoing one,
    // although that file is gone at the end and also accounts for the partial copy.
    EXPECT_EQ(r.Restored, 2);
    EXPECT_EQ(r.PartialCopies, 1);
    EXPECT_EQ(Names(outgoing), (std::set<std::string>{"y.tmp", "retry"}));
    EXPECT_EQ(Names(retry), (std::set<std::string>{"x-1700000000_1.tmp", "y-1700000000_1.tmp"}));
}

TEST(QueueRecovery, ALockDiesWithItsProcess) {
    testing::CoreInstallation installation;
    const std::string file = installation.Root() + "item.tm$";
    WriteRaw(file, "x");
    // Over "ready" the child reports its result; "done" is never written to, so the child blocks
    // in its read, holding the lock, until it is killed.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        // No allocation here: a lock taken with the plain system calls.
        TQueueFileLock lock;
        const char ok = lock.Acquire(file) ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        char wait;
        (void)!::read(done[0], &wait, 1);
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    char ok = 0;
    // Waiting for the child's byte makes the order certain: without it the parent could try the
    // lock before the child has it.
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    TQueueFileLock mine;
    EXPECT_FALSE(mine.Acquire(file)) << "held by a live process";
    ::kill(child, SIGKILL);
    // The signal only starts the child's end. Reaping it first ensures its descriptors, and the
    // lock with them, are gone before the next attempt.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(mine.Acquire(file)) << "free once that process is gone";
    for (const int fd : {ready[0], ready[1], done[0], done[1]}) ::close(fd);
}

TEST(QueueRecovery, ALockCountsOnlyForTheFileItsNameStillGives) {
    testing::CoreInstallation installation;
    const std::string file = installation.Root() + "a.tmp";
    WriteRaw(file, "x");
    TQueueFileLock lock;
    ASSERT_TRUE(lock.Acquire(file));
    EXPECT_TRUE(lock.Names(file));
    ASSERT_TRUE(RenameQueueFileNoReplace(file, installation.Root() + "a.tm$"));
    EXPECT_FALSE(lock.Names(file));
    EXPECT_TRUE(lock.Names(installation.Root() + "a.tm$")) << "the lock follows the file";
    TQueueFileLock other;
    // A second lock object is refused even within the same process.
    EXPECT_FALSE(other.Acquire(installation.Root() + "a.tm$"));
    // Puts a new file under the old name, so the next rename finds its target taken and has to
    // fail.
    WriteRaw(file, "y");
    EXPECT_FALSE(RenameQueueFileNoReplace(file, installation.Root() + "a.tm$"))
        << "never over another file";
    EXPECT_FALSE(other.Acquire(installation.Root() + "missing"));
}

}  // namespace
}  // namespace corvane
