/*
 * Checks the serial-port layer against a pseudo-terminal instead of a mock. The fixture tests open
 * the near end of one line shared by the whole test program, read its settings from outside
 * through stty, and exchange bytes with a scripted modem on the far end. That line outlives a
 * single test, so a test that alters its settings has to leave it usable for the next one. The
 * mapping from arguments to flags is checked on the termios value alone, while refused devices and
 * the write time-out use files or a pseudo-terminal of their own and need no modem.
 */
#include "smtp/sms/SerialPort.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "smtp/testing/SMSTestSupport.h"
#include "testsupport/TempDir.h"
#include "testsupport/TestFiles.h"
#include "testsupport/ToolOutput.h"
#include "testsupport/Waiting.h"

namespace corvane {
namespace {

using testing::Eventually;
using testing::ModemPeer;
using testing::RunTool;
using testing::ShellQuote;

// stty opens the device by itself, and line settings belong to the terminal rather than to a
// descriptor, so this shows what the port really applied while port_ is still open.
std::string SttyAll(const std::string& device) {
    return RunTool("stty -F " + ShellQuote(device) + " -a", 20).output;
}

// The words of `stty -a` (settings such as "cs8", "-parenb", and the
// "speed 115200 baud" and "min = 1" phrases squeezed to "speed=115200",
// "min=1").
std::set<std::string> SttyWords(const std::string& device) {
    std::string text = SttyAll(device);
    for (char& c : text)
        if (c == ';') c = ' ';
    std::istringstream in(text);
    std::vector<std::string> tokens;
    for (std::string w; in >> w;) tokens.push_back(w);
    std::set<std::string> words(tokens.begin(), tokens.end());
    // Writing the bound as i + 1 < size keeps an empty output from wrapping below zero. The tokens
    // "min", "=", "1" add "min=1", and "speed", "9600" add "speed=9600".
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
        if (tokens[i] == "speed") words.insert("speed=" + tokens[i + 1]);
        if (i + 2 < tokens.size() && tokens[i + 1] == "=")
            words.insert(tokens[i] + "=" + tokens[i + 2]);
    }
    return words;
}

class SerialPortTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ModemPeer::Get().Ready());
        // Reset also forgets the bytes received so far, so a later Received() holds only what this
        // test wrote.
        ASSERT_TRUE(ModemPeer::Get().Reset("{\"raw\": true}"));
    }
    void TearDown() override {
        // Runs after a failed ASSERT too, so a port left open is still closed. CloseSerialPort
        // leaves Handle unchanged, which is why a test that closes port_ itself must set it to -1;
        // otherwise the same number would be closed twice.
        if (port_.Handle >= 0) CloseSerialPort(port_);
        port_.Handle = -1;
    }
    const std::string& Device() { return ModemPeer::Get().Device(); }
    TSerialPortHandle port_;
};

TEST_F(SerialPortTest, OpensTheLineRaw) {
    OpenSerialPort(Device(), TS_115200, TBS_8, TP_NONE, TSB_1, false, port_);
    ASSERT_GE(port_.Handle, 0);
    const std::set<std::string> words = SttyWords(Device());
    for (const char* want :
         {"speed=115200", "cs8",    "-parenb", "-parodd", "-cstopb", "hupcl",  "cread",
          "-crtscts",     "min=1",  "time=5",  "ignbrk",  "-brkint", "-icrnl", "-ixon",
          "-ixoff",       "-opost", "-onlcr",  "-isig",   "-icanon", "-echo",  "-iexten"})
        EXPECT_TRUE(words.count(want)) << want << "\n" << SttyAll(Device());
    // Blocking again after the non-blocking open.
    EXPECT_EQ(::fcntl(port_.Handle, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(::fcntl(port_.Handle, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

// A pseudo-terminal always reads as CS8 without parity, so the character
// size and parity are judged on the settings themselves; the line shows the
// rest.
TEST(SerialPortSettings, FollowTheArguments) {
    struct Case {
        TSpeed speed;
        TByteSize size;
        TParity parity;
        TStopBit stop;
        bool flow;
        speed_t rate;
        tcflag_t csize;
        bool parenb, parodd, cstopb, crtscts;
    };
    // The last row holds values outside both enumerations: 42 and 9 match no case in the switches
    // and fall through to B115200 and CS8.
    const Case cases[] = {
        {TS_9600, TBS_7, TP_ODD, TSB_2, true, B9600, CS7, true, true, true, true},
        {TS_2400, TBS_6, TP_EVEN, TSB_1, false, B2400, CS6, true, false, false, false},
        {TS_300, TBS_5, TP_NONE, TSB_1, false, B300, CS5, false, false, false, false},
        {TS_115200, TBS_8, TP_NONE, TSB_1, false, B115200, CS8, false, false, false, false},
        {static_cast<TSpeed>(42), static_cast<TByteSize>(9), TP_NONE, TSB_1, false, B115200, CS8,
         false, false, false, false},
    };
    termios found{};
    // Flags the port must not keep, and CLOCAL, which it must keep.
    found.c_cflag = CS7 | PARENB | PARODD | CSTOPB | CLOCAL;
    // Input, output and local flags are assigned outright, not merged, so none of these may
    // survive into the result.
    found.c_iflag = ICRNL | IXON | BRKINT;
    found.c_oflag = OPOST | ONLCR;
    found.c_lflag = ECHO | ICANON | ISIG;
    for (const Case& c : cases) {
        const termios t = SerialPortSettings(found, c.speed, c.size, c.parity, c.stop, c.flow);
        // Names the failing row by the enumerator's number, for example 6 for TS_9600.
        SCOPED_TRACE(static_cast<int>(c.speed));
        EXPECT_EQ(::cfgetispeed(&t), c.rate);
        EXPECT_EQ(::cfgetospeed(&t), c.rate);
        EXPECT_EQ(t.c_cflag & CSIZE, c.csize);
        EXPECT_EQ((t.c_cflag & PARENB) != 0, c.parenb);
        EXPECT_EQ((t.c_cflag & PARODD) != 0, c.parodd);
        EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.cstopb);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts);
        EXPECT_NE(t.c_cflag & CLOCAL, 0u);
        EXPECT_NE(t.c_cflag & CREAD, 0u);
        EXPECT_NE(t.c_cflag & HUPCL, 0u);
        EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNBRK));
        EXPECT_EQ(t.c_oflag, 0u);
        EXPECT_EQ(t.c_lflag, 0u);
        EXPECT_EQ(t.c_cc[VMIN], 1);
        EXPECT_EQ(t.c_cc[VTIME], 5);
    }
    // Hardware flow off keeps a CRTSCTS that was already set.
    found.c_cflag |= CRTSCTS;
    EXPECT_NE(SerialPortSettings(found, TS_9600, TBS_8, TP_NONE, TSB_1, false).c_cflag & CRTSCTS,
              0u);
}

TEST_F(SerialPortTest, TheLineTakesTheSettings) {
    struct Case {
        TSpeed speed;
        TStopBit stop;
        bool flow;
        std::vector<const char*> want;
    };
    // The order matters: a port opened without hardware flow leaves CRTSCTS as found, so
    // "-crtscts" in the second row also depends on the first row's close having taken the flag off
    // again.
    const Case cases[] = {
        {TS_9600, TSB_2, true, {"speed=9600", "cstopb", "crtscts"}},
        {TS_2400, TSB_1, false, {"speed=2400", "-cstopb", "-crtscts"}},
        {TS_57600, TSB_1, false, {"speed=57600", "-cstopb"}},
    };
    for (const Case& c : cases) {
        OpenSerialPort(Device(), c.speed, TBS_8, TP_NONE, c.stop, c.flow, port_);
        ASSERT_GE(port_.Handle, 0);
        const std::set<std::string> words = SttyWords(Device());
        for (const char* want : c.want) EXPECT_TRUE(words.count(want)) << want;
        CloseSerialPort(port_);
        port_.Handle = -1;
    }
}

TEST_F(SerialPortTest, CloseRestoresTheSettingsFoundAtOpening) {
    // Something far from what the port sets, so the restore shows.
    ASSERT_EQ(RunTool("stty -F " + ShellQuote(Device()) +
                      " 4800 parodd cstopb -hupcl icrnl ixon opost onlcr echo icanon min 3 time 9")
                  .exitCode,
              0);
    const std::string before = SttyAll(Device());
    OpenSerialPort(Device(), TS_115200, TBS_8, TP_NONE, TSB_1, true, port_);
    ASSERT_GE(port_.Handle, 0);
    // Without this difference the comparison after closing would pass even if nothing were
    // restored.
    EXPECT_NE(SttyAll(Device()), before);
    CloseSerialPort(port_);
    port_.Handle = -1;
    EXPECT_EQ(SttyAll(Device()), before);
    // Closing has just put back the cooked, echoing settings made above, so the shared line is
    // returned to raw mode by hand for the tests that follow.
    RunTool("stty -F " + ShellQuote(Device()) + " raw -echo");
}

TEST_F(SerialPortTest, WritesEverythingAndTheFarEndGetsIt) {
    OpenSerialPort(Device(), TS_115200, TBS_8, TP_NONE, TSB_1, false, port_);
    ASSERT_GE(port_.Handle, 0);
    std::string data;
    // Since 7 is odd, each full block of 256 runs through all byte values, including CR, LF and
    // control characters that a line not in raw mode would alter. The i / 256 term shifts each
    // block by one (i = 0 gives 0, i = 256 gives 1), so 256-byte chunks written in the wrong order
    // would show.
    for (int i = 0; i < 20000; ++i) data += static_cast<char>((i * 7 + i / 256) & 0xFF);
    EXPECT_EQ(WriteSerial(port_, data.data(), static_cast<std::int32_t>(data.size())), 0);
    EXPECT_EQ(ModemPeer::Get().Received(), data);
}

TEST_F(SerialPortTest, ReadReturnsWhatCameWhenTheLineFallsSilent) {
    OpenSerialPort(Device(), TS_115200, TBS_8, TP_NONE, TSB_1, false, port_);
    ASSERT_GE(port_.Handle, 0);
    ASSERT_TRUE(ModemPeer::Get().Send("AB\r\n"));
    char buf[10] = {};
    // The time-out starts anew for each byte, so the call returns about a second after the fourth
    // one. An unchanged CR LF also shows that no input translation is on.
    EXPECT_EQ(ReadSerial(port_, buf, 10, 1000), 4);
    EXPECT_EQ(std::string(buf, 4), "AB\r\n");
    // Nothing more: one time-out, nothing read.
    EXPECT_EQ(ReadSerial(port_, buf, 10, 50), 0);
    // Exactly Count bytes even when more are waiting.
    ASSERT_TRUE(ModemPeer::Get().Send("123456"));
    EXPECT_EQ(ReadSerial(port_, buf, 3, 1000), 3);
    EXPECT_EQ(std::string(buf, 3), "123");
    // A count of 0 never enters the read loop, so the result is 0 although "456" is still waiting.
    EXPECT_EQ(ReadSerial(port_, buf, 0, 1000), 0);
}

TEST_F(SerialPortTest, FlushDiscardsWhatWaits) {
    OpenSerialPort(Device(), TS_115200, TBS_8, TP_NONE, TSB_1, false, port_);
    ASSERT_GE(port_.Handle, 0);
    ASSERT_TRUE(ModemPeer::Get().Send("stale"));
    // The modem's "ok" does not mean the bytes have crossed the line yet. Flushing before all five
    // are queued would let the rest arrive afterwards and fail the read below.
    ASSERT_TRUE(Eventually([&] {
        int pending = 0;
        return ::ioctl(port_.Handle, FIONREAD, &pending) == 0 && pending == 5;
    }));
    FlushSerialPort(port_);
    char buf[8];
    EXPECT_EQ(ReadSerial(port_, buf, 8, 50), 0);
}

TEST_F(SerialPortTest, ClosedPortFailsEveryCall) {
    TSerialPortHandle closed;
    char buf[4] = {};
    EXPECT_EQ(WriteSerial(closed, "x", 1), -1);
    EXPECT_EQ(ReadSerial(closed, buf, 4, 10), -1);
    // These two return nothing; on a closed port they must simply leave without touching a
    // descriptor.
    FlushSerialPort(closed);
    CloseSerialPort(closed);
    OpenSerialPort(Device(), TS_115200, TBS_8, TP_NONE, TSB_1, false, port_);
    ASSERT_GE(port_.Handle, 0);
    // The port is open here, so the -1 comes from the negative count alone.
    EXPECT_EQ(ReadSerial(port_, buf, -1, 10), -1);
    EXPECT_EQ(WriteSerial(port_, buf, -1), -1);
}

// The iteration holds a descriptor of its own and counts it, so compare two results with each
// other instead of relying on the absolute number.
std::size_t OpenDescriptors() {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)e;
        ++n;
    }
    return n;
}

TEST(SerialPortOpen, RefusesWhatIsNoTerminal) {
    const testing::TempDir dir;
    const std::string file = dir.File("not-a-tty");
    testing::WriteRaw(file, "data");
    const std::size_t before = OpenDescriptors();
    // The missing path and the directory already fail in open, as a directory cannot be opened for
    // writing. The regular file does open and is refused only by tcgetattr, so it is the case
    // where a descriptor could leak.
    for (const std::string& device : {dir.File("missing"), file, dir.Path()}) {
        TSerialPortHandle port;
        OpenSerialPort(device, TS_115200, TBS_8, TP_NONE, TSB_1, false, port);
        EXPECT_LT(port.Handle, 0) << device;
    }
    EXPECT_EQ(OpenDescriptors(), before);
}

// A pseudo-terminal whose other end nobody reads: the line fills and never
// drains, and the write must give up instead of blocking for ever.
TEST(SerialPortOpen, WriteGivesUpOnALineThatDoesNotDrain) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    TSerialPortHandle port;
    OpenSerialPort(::ptsname(master), TS_115200, TBS_8, TP_NONE, TSB_1, false, port);
    ASSERT_GE(port.Handle, 0);
    const std::string big(1 << 20, 'x');
    // One mebibyte is far more than the terminal queues with nobody reading. The 200 ms apply to
    // each wait for room, not to the whole call, so chunks are accepted until the queue is full
    // and the next wait then times out.
    EXPECT_EQ(WriteSerial(port, big.data(), static_cast<std::int32_t>(big.size()), 200), -1);
    CloseSerialPort(port);
    ::close(master);
}

}  // namespace
}  // namespace corvane
