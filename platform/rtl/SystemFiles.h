// File variables of the run-time layer: an untyped binary file of records
// and a line-oriented text file.
//
// A file variable is first bound to a name (Assign), then opened (Reset,
// Rewrite, and for text files Append), used and closed; the destructor
// closes a file that is still open. Operations report failure through their
// result and keep the C library error number in the variable: LastError()
// reads it, IOResult() reads and clears it. Nothing here raises; callers
// that pass an input/output error on raise it with CheckInOut().
//
// Binary files count positions and sizes in records of the size given to
// Reset or Rewrite (one byte unless told otherwise). Text files read lines
// ending at LF, CR LF or a lone CR, and write lines ending with the default
// line break (CR LF, see DefaultLineBreak in Classes.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Exception.h"

namespace corvane {

// The open mode that TBinaryFile::Reset uses when none is given:
// fmOpenRead, fmOpenWrite or fmOpenReadWrite (share bits are ignored). It
// is kept per thread, so a routine that sets it just before its open does
// not disturb another thread; it starts as fmOpenReadWrite.
std::uint16_t FileMode() noexcept;
void SetFileMode(std::uint16_t mode) noexcept;

// Raises EInOutError for Code with the C library's text for it.
[[noreturn]] void RaiseInOutError(int code);

class TFileVar {
  public:
    TFileVar() = default;
    TFileVar(const TFileVar&) = delete;
    TFileVar& operator=(const TFileVar&) = delete;
    virtual ~TFileVar();

    // Binds the variable to a file name (closing it first when open).
    void Assign(std::string_view name);
    // Forgets the name; a later open fails with ENOENT.
    void Unassign();
    bool IsAssigned() const noexcept { return assigned_; }
    const std::string& Name() const noexcept { return name_; }

    bool IsOpen() const noexcept { return fd_ >= 0; }
    // The open descriptor, -1 when closed.
    int Handle() const noexcept { return fd_; }

    // Closes the file; false (with LastError set) when the last buffered
    // data could not be written or the close failed. Closing a closed file
    // is an error (EBADF).
    virtual bool Close();
    // Deletes the bound file; the variable must not be open.
    bool Erase();

    // The error number of the last failed operation (0 when none).
    int LastError() const noexcept { return lastError_; }
    // Returns LastError() and clears it.
    int IOResult() noexcept;
    void ClearError() noexcept { lastError_ = 0; }

  protected:
    bool Fail(int code) noexcept;
    bool OpenFd(int flags);
    bool CloseFd();

    std::string name_;
    bool assigned_ = false;
    int fd_ = -1;
    int lastError_ = 0;
};

// Raises EInOutError for File's last error when Ok is false.
void CheckInOut(bool ok, const TFileVar& file);

// An untyped file of fixed-size records.
class TBinaryFile : public TFileVar {
  public:
    TBinaryFile() = default;
    ~TBinaryFile() override;

    // Opens the existing file in the thread's open mode (FileMode()), or in
    // Mode, with records of RecSize bytes (at least 1). A folder cannot be
    // opened (EISDIR).
    bool Reset(std::uint32_t recSize = 1);
    bool Reset(std::uint32_t recSize, std::uint16_t mode);
    // Creates the file or truncates an existing one, open for reading and
    // writing.
    bool Rewrite(std::uint32_t recSize = 1);

    std::uint32_t RecSize() const noexcept { return recSize_; }
    // Size and position in whole records; -1 on failure.
    std::int64_t FileSize();
    std::int64_t FilePos();
    // Moves to record RecNo (0-based, not below 0).
    bool Seek(std::int64_t recNo);
    // True at or past the last record (and on failure).
    bool Eof();
    // Cuts the file at the current position.
    bool Truncate();

    // Reads up to Count records into Buffer; Transferred gets the number of
    // whole records read (fewer at the end of the file). False, with
    // Transferred 0, when the read fails.
    bool BlockRead(void* buffer, std::int32_t count, std::int32_t& transferred);
    // Writes Count records from Buffer; Transferred gets the number of whole
    // records written. False when the write fails or stops short (ENOSPC).
    bool BlockWrite(const void* buffer, std::int32_t count, std::int32_t& transferred);

  private:
    bool OpenWithMode(std::uint32_t recSize, int flags);

    std::uint32_t recSize_ = 1;
};

// A buffered text file.
class TTextFile : public TFileVar {
  public:
    TTextFile() = default;
    ~TTextFile() override;

    // Opens the existing file for reading.
    bool Reset();
    // Creates or truncates the file for writing.
    bool Rewrite();
    // Opens the existing file for writing at its end.
    bool Append();

    // Reads the next line without its line end. At most MaxLen characters
    // are kept; the rest of a longer line is skipped. False (Line '') at the
    // end of the file or when the read fails (LastError set).
    bool ReadLine(std::string& line, std::size_t maxLen = std::string::npos);
    // How ReadBoundedLine ended.
    enum class TLineRead : std::uint8_t { Line, End, TooLong, Failed };
    // Reads the next line without its line end, reading at most MaxLen + 1
    // of its characters, so that a line without an end costs bounded time
    // and memory. A line ends at LF or CR LF, and with CrEndsLine also at a
    // CR alone; without it a CR not followed by LF stays in the line. Line
    // when a line was read (a last line without a line end too), End at
    // the end of the file, TooLong when the line goes on past MaxLen
    // characters (Line then holds its first MaxLen; the rest is left
    // unread), Failed when the read fails (LastError set).
    TLineRead ReadBoundedLine(std::string& line, std::size_t maxLen, bool crEndsLine);
    // Reads one character, line ends included; false at the end or on
    // failure.
    bool ReadChar(char& c);
    // True when no character is left to read (and when the file is not open
    // for reading).
    bool Eof();
    // The offset in the file of the next character a read gives: the number
    // of bytes read so far, line ends included. 0 when the file is not open
    // for reading.
    std::int64_t ReadPosition() const noexcept;

    // Writes S; WriteLine adds the default line break. Text is buffered
    // until the buffer fills, Flush or Close.
    bool Write(std::string_view s);
    bool WriteLine(std::string_view s = {});
    bool Flush();
    // Drops any text that is buffered and not yet read or written.
    void DiscardBuffer() noexcept;

    bool Close() override;

  private:
    enum class Direction : std::uint8_t { None, Input, Output };
    bool Open(int flags, Direction dir);
    bool Fill();

    Direction dir_ = Direction::None;
    std::string buffer_;
    std::size_t pos_ = 0;
    std::int64_t bufferBase_ = 0;  // the file offset of buffer_[0] while reading
    bool atEnd_ = false;
    bool readFailed_ = false;
};

}  // namespace corvane
