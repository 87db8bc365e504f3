// A small serial-port layer over the POSIX terminal interface, for the GSM
// modem of the SMS gateway.
//
// A port is opened and configured in raw mode (no echo, no signals, no
// software flow control, one byte at a time), written in whole, read with a
// time-out on every byte, flushed, and closed again with the line settings
// and modem lines it had when it was opened. The calls never throw; they
// report failure through their results, and a closed port (Handle below 0)
// makes every call fail without touching any descriptor.
#pragma once

#include <termios.h>

#include <cstdint>
#include <string>

namespace corvane {

// Line speeds; each selects the terminal speed constant of the same rate.
enum TSpeed : std::uint8_t {
    TS_110,
    TS_300,
    TS_600,
    TS_1200,
    TS_2400,
    TS_4800,
    TS_9600,
    TS_19200,
    TS_38400,
    TS_57600,
    TS_115200
};
// Character sizes CS5 to CS8.
enum TByteSize : std::uint8_t { TBS_5, TBS_6, TBS_7, TBS_8 };
enum TParity : std::uint8_t { TP_NONE, TP_EVEN, TP_ODD };
enum TStopBit : std::uint8_t { TSB_1, TSB_2 };

// An open port: its descriptor (-1 or below when closed) and what the line
// looked like when it was opened, for CloseSerialPort to put back.
struct TSerialPortHandle {
    std::int32_t Handle = -1;
    termios SavedTermios{};
    std::uint32_t SavedModemLines = 0;
};

// How long WriteSerial waits for the line to take more bytes before it
// gives up on a port that does not drain (a stuck modem or flow control
// that never opens).
constexpr std::int32_t kSerialWriteTimeoutMs = 30000;

// The terminal speed constant of Speed (B110 ... B115200); a value outside
// the enumeration gives B115200.
speed_t SerialSpeedConstant(TSpeed speed) noexcept;
// The character-size bits of ByteSize (CS5 ... CS8); outside the range CS8.
tcflag_t SerialByteSizeFlags(TByteSize byteSize) noexcept;

// The line settings that OpenSerialPort applies: Found with Speed both
// ways, ByteSize, Parity and StopBit, raw input and output (input flags
// IGNBRK only, output and local flags 0), CREAD and HUPCL on, CRTSCTS added
// when HardwareFlow (other control flags as found), VMIN 1 and VTIME 5.
termios SerialPortSettings(const termios& found, TSpeed speed, TByteSize byteSize, TParity parity,
                           TStopBit stopBit, bool hardwareFlow) noexcept;

// Opens Device for reading and writing (not as controlling terminal, not
// inherited by child programs), saves its line settings and modem lines into
// Port and configures it with SerialPortSettings; then discards pending
// data and raises RTS.
// Port.Handle is negative when the device cannot be opened or is not a
// terminal (such a descriptor is closed again).
void OpenSerialPort(const std::string& device, TSpeed speed, TByteSize byteSize, TParity parity,
                    TStopBit stopBit, bool hardwareFlow, TSerialPortHandle& port);

// Puts back the line settings and modem lines found at opening and closes
// the descriptor; nothing for a closed port. The caller sets Handle to -1.
void CloseSerialPort(TSerialPortHandle& port);

// Writes Count bytes of Data, continuing after partial writes, and waits
// until the line has sent them: 0 when all were written; -1 on a write
// error, a negative Count, a closed port, or when the line takes or sends no
// byte for TimeoutMs.
std::int32_t WriteSerial(TSerialPortHandle& port, const void* data, std::int32_t count,
                         std::int32_t timeoutMs = kSerialWriteTimeoutMs);

// Reads up to Count bytes into Buffer one at a time, waiting at most
// TimeoutMs for each byte: the number of bytes read when Count is reached,
// a byte does not come in time or the line reports end of data; -1 when
// Count < 0, the port is closed, or waiting or reading fails.
std::int32_t ReadSerial(TSerialPortHandle& port, void* buffer, std::int32_t count,
                        std::int32_t timeoutMs);

// Discards data received and not read, and data written and not sent.
void FlushSerialPort(TSerialPortHandle& port);

}  // namespace corvane
