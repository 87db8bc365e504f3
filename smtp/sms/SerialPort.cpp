#include "smtp/sms/SerialPort.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace corvane {

namespace {

// Bytes handed to one write call. A terminal that reports room for writing
// has at least this much, so a blocking write of this size returns at once
// instead of waiting for a line that may never drain.
constexpr std::size_t kWriteChunk = 256;

// Waits up to TimeoutMs for Events on Fd: 1 ready, 0 timed out, -1 failed.
// A signal that interrupts the wait does not end it early.
int WaitFor(int fd, short events, std::int32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
        if (r > 0) return (p.revents & POLLNVAL) ? -1 : 1;
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
    }
}

// Waits until the line has sent what was written, so that a flush before
// the next command cannot discard the end of this one. False when the
// queue makes no progress for TimeoutMs; true at once where the device
// cannot tell its queue (a pseudo-terminal passes bytes on immediately).
bool DrainOutput(int fd, std::int32_t timeoutMs) {
    using Clock = std::chrono::steady_clock;
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0) return true;
    auto lastProgress = Clock::now();
    while (queued > 0) {
        if (Clock::now() - lastProgress > std::chrono::milliseconds(std::max(timeoutMs, 0)))
            return false;
        ::usleep(1000);
        int now = 0;
        if (::ioctl(fd, TIOCOUTQ, &now) != 0) return true;
        if (now < queued) lastProgress = Clock::now();
        queued = now;
    }
    return true;
}

}  // namespace

speed_t SerialSpeedConstant(TSpeed speed) noexcept {
    switch (speed) {
        case TS_110:
            return B110;
        case TS_300:
            return B300;
        case TS_600:
            return B600;
        case TS_1200:
            return B1200;
        case TS_2400:
            return B2400;
        case TS_4800:
            return B4800;
        case TS_9600:
            return B9600;
        case TS_19200:
            return B19200;
        case TS_38400:
            return B38400;
        case TS_57600:
            return B57600;
        case TS_115200:
            return B115200;
    }
    return B115200;
}

tcflag_t SerialByteSizeFlags(TByteSize byteSize) noexcept {
    switch (byteSize) {
        case TBS_5:
            return CS5;
        case TBS_6:
            return CS6;
        case TBS_7:
            return CS7;
        case TBS_8:
            return CS8;
    }
    return CS8;
}

termios SerialPortSettings(const termios& found, TSpeed speed, TByteSize byteSize, TParity parity,
                           TStopBit stopBit, bool hardwareFlow) noexcept {
    termios t = found;
    const speed_t rate = SerialSpeedConstant(speed);
    ::cfsetispeed(&t, rate);
    ::cfsetospeed(&t, rate);
    t.c_cflag = (t.c_cflag & ~CSIZE) | SerialByteSizeFlags(byteSize);
    switch (parity) {
        case TP_NONE:
            t.c_cflag &= ~(PARENB | PARODD);
            break;
        case TP_EVEN:
            t.c_cflag = (t.c_cflag & ~PARODD) | PARENB;
            break;
        case TP_ODD:
            t.c_cflag |= PARENB | PARODD;
            break;
    }
    if (stopBit == TSB_2)
        t.c_cflag |= CSTOPB;
    else
        t.c_cflag &= ~CSTOPB;
    t.c_iflag = IGNBRK;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag |= CREAD | HUPCL;
    if (hardwareFlow) t.c_cflag |= CRTSCTS;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 5;
    return t;
}

void OpenSerialPort(const std::string& device, TSpeed speed, TByteSize byteSize, TParity parity,
                    TStopBit stopBit, bool hardwareFlow, TSerialPortHandle& port) {
    // Non-blocking so that a port waiting for its carrier does not hold the
    // open; the descriptor is made blocking again right after.
    port.Handle = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port.Handle < 0) return;
    const int fd = port.Handle;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);

    // Something that is no terminal has no line settings to work with.
    if (::tcgetattr(fd, &port.SavedTermios) != 0) {
        ::close(fd);
        port.Handle = -1;
        return;
    }
    int lines = 0;
    // A pseudo-terminal has no modem lines; the call then fails and the
    // saved value stays 0.
    port.SavedModemLines =
        (::ioctl(fd, TIOCMGET, &lines) == 0) ? static_cast<std::uint32_t>(lines) : 0;

    const termios t =
        SerialPortSettings(port.SavedTermios, speed, byteSize, parity, stopBit, hardwareFlow);
    ::tcsetattr(fd, TCSANOW, &t);
    ::tcflush(fd, TCIOFLUSH);
    if (::ioctl(fd, TIOCMGET, &lines) == 0) {
        lines |= TIOCM_RTS;
        ::ioctl(fd, TIOCMSET, &lines);
    }
}

void CloseSerialPort(TSerialPortHandle& port) {
    if (port.Handle < 0) return;
    ::tcsetattr(port.Handle, TCSANOW, &port.SavedTermios);
    int lines = static_cast<int>(port.SavedModemLines);
    ::ioctl(port.Handle, TIOCMSET, &lines);
    ::close(port.Handle);
}

std::int32_t WriteSerial(TSerialPortHandle& port, const void* data, std::int32_t count,
                         std::int32_t timeoutMs) {
    if (port.Handle < 0 || count < 0) return -1;
    const char* p = static_cast<const char*>(data);
    std::size_t left = static_cast<std::size_t>(count);
    while (left > 0) {
        if (WaitFor(port.Handle, POLLOUT, timeoutMs) != 1) return -1;
        const ssize_t n = ::write(port.Handle, p, std::min(left, kWriteChunk));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return DrainOutput(port.Handle, timeoutMs) ? 0 : -1;
}

std::int32_t ReadSerial(TSerialPortHandle& port, void* buffer, std::int32_t count,
                        std::int32_t timeoutMs) {
    if (count < 0 || port.Handle < 0) return -1;
    char* out = static_cast<char*>(buffer);
    std::int32_t got = 0;
    while (got < count) {
        const int ready = WaitFor(port.Handle, POLLIN, timeoutMs);
        if (ready < 0) return -1;
        if (ready == 0) return got;
        const ssize_t n = ::read(port.Handle, out + got, 1);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return -1;
        }
        if (n == 0) return got;
        ++got;
    }
    return got;
}

void FlushSerialPort(TSerialPortHandle& port) {
    if (port.Handle >= 0) ::tcflush(port.Handle, TCIOFLUSH);
}

}  // namespace corvane
