// A file opened for reading through its descriptor, closed with the object.
//
// For code that sends a file's bytes as they lie (a message to a client):
// sequential reads, reads at an offset that leave the position alone, and
// the size of the open file, each riding over interrupted calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane {

class TReadOnlyFile {
  public:
    TReadOnlyFile() = default;
    // Opens Path at once; IsOpen tells whether that worked.
    explicit TReadOnlyFile(const std::string& path) { Open(path); }
    ~TReadOnlyFile() { Close(); }
    TReadOnlyFile(const TReadOnlyFile&) = delete;
    TReadOnlyFile& operator=(const TReadOnlyFile&) = delete;

    // Opens Path (closing what was open); false (errno kept) when it
    // cannot be opened.
    bool Open(const std::string& path);
    void Close() noexcept;
    bool IsOpen() const noexcept { return fd_ >= 0; }
    int Fd() const noexcept { return fd_; }

    // The size of the open file; -1 when it cannot be had.
    std::int64_t Size() const;
    // Reads up to Size bytes at the position into Buf: the count, 0 at the
    // end, -1 on an error.
    std::int64_t Read(char* buf, std::size_t size) const;
    // Reads up to Size bytes at Offset into Buf, the position unchanged:
    // the count, 0 at the end, -1 on an error.
    std::int64_t ReadAt(char* buf, std::size_t size, std::int64_t offset) const;

  private:
    int fd_ = -1;
};

}  // namespace corvane
