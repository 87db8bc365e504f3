// Compression over zlib: whole buffers and strings, raw deflate, size-prefixed
// strings, gzip members, streams and files, and two incremental classes that
// compress or decompress a byte stream piece by piece.
//
// Levels and strategies are this library's own small enumerations, mapped
// onto zlib's numbers (zcDefault is zlib's default level -1, not level 2).
// The routines that return a Boolean or a string report failure through
// their result; the Ex, gzip and stream routines raise EZCompressionError or
// EZDecompressionError with zlib's text for the failing result code.
//
// Nothing here keeps shared state; any thread may call the routines. The
// whole-buffer and string compressors keep one deflate stream per thread
// (about 256 KiB at the default parameters) and reset it for the next
// input, which gives the bytes a fresh stream would. An incremental object
// is used by one thread at a time.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Exception.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/rtl/TObject.h"

namespace corvane {

// Compression levels; ordinals 0 to 12.
enum TZCompressionLevel : std::uint8_t {
    zcNone,     // zlib level 0, stored blocks only
    zcFastest,  // 1
    zcDefault,  // -1, zlib's default (6)
    zcMax,      // 9
    zcLevel1,
    zcLevel2,
    zcLevel3,
    zcLevel4,
    zcLevel5,
    zcLevel6,
    zcLevel7,
    zcLevel8,
    zcLevel9,
};

// Deflate strategies, one to one with zlib's strategy numbers.
enum TZStrategy : std::uint8_t { zsDefault, zsFiltered, zsHuffman, zsRLE, zsFixed };

// zlib's own stream record.
using TZStreamRec = z_stream;

// The zlib level for Level; an ordinal outside the enumeration gives -1.
int ZLibLevel(TZCompressionLevel level) noexcept;
// The zlib strategy number for Strategy; an ordinal outside gives 0.
int ZLibStrategy(TZStrategy strategy) noexcept;

// The zlib errors. Only the two descendants are raised.
CORVANE_DECLARE_EXCEPTION(EZLibError, Exception);
CORVANE_DECLARE_EXCEPTION(EZCompressionError, EZLibError);
CORVANE_DECLARE_EXCEPTION(EZDecompressionError, EZLibError);

// The text of a zlib result code from 2 ("need dictionary") to -7 (""); ""
// for any other code.
std::string_view ZLibResultText(int code) noexcept;

// Return Code. A negative Code raises EZCompressionError (or
// EZDecompressionError) with its text unless NoRaise.
int CheckCompressResult(int code, bool noRaise);
int CheckDecompressResult(int code, bool noRaise);

// ---------------------------------------------------------------------------
// Buffers. The output buffer is allocated with std::malloc and grown with
// std::realloc; the caller releases it with std::free.

// The zlib stream (2-byte header, deflate data, Adler-32) of InSize bytes at
// the mapped Level. False, with OutBuf null and OutSize 0, on any failure.
bool ZCompressBuf(const void* inBuf, std::int32_t inSize, void*& outBuf, std::int32_t& outSize,
                  TZCompressionLevel level);
// Deflate with the given window bits (8..15 zlib format, 16+ gzip, negative
// raw deflate), memory level and strategy. Raises EZCompressionError (no
// buffer is handed back then).
void ZCompressBufEx(const void* inBuf, std::int32_t inSize, void*& outBuf, std::int32_t& outSize,
                    TZCompressionLevel level, std::int32_t windowBits, std::int32_t memLevel,
                    TZStrategy strategy);
// Inflates a zlib stream; OutEstimate (0 = none) sizes the first buffer.
// True only when the stream ended cleanly. On a zlib error the output made
// before it is kept and the result is false; a stream that asks for a preset
// dictionary fails.
bool ZDecompressBuf(const void* inBuf, std::int32_t inSize, void*& outBuf, std::int32_t& outSize,
                    std::int32_t outEstimate = 0);
// Inflates with the given window bits; raises EZDecompressionError on any
// zlib error ("buffer error" for input that ends before the stream does).
void ZDecompressBufEx(const void* inBuf, std::int32_t inSize, void*& outBuf, std::int32_t& outSize,
                      std::int32_t windowBits, std::int32_t outEstimate = 0);

// ---------------------------------------------------------------------------
// Strings (byte strings of any content).

// The zlib stream of S; '' on failure. ZCompressStr('') is 78 9C 03 00 00 00
// 00 01 at zcDefault.
std::string ZCompressStr(std::string_view s, TZCompressionLevel level = zcDefault);
// The deflate output of S with the given parameters; raises on failure.
std::string ZCompressStrEx(std::string_view s, TZCompressionLevel level, std::int32_t windowBits,
                           std::int32_t memLevel, TZStrategy strategy);
// Raw deflate data of S (no header, no checksum), at zcFastest.
std::string ZCompressStrRaw(std::string_view s);
// Four bytes holding Length(S) little-endian, then the zlib stream of S.
std::string ZCompressStrSized(std::string_view s, TZCompressionLevel level = zcDefault);
// S replaced by its zlib stream.
void ZCompressString(std::string& s, TZCompressionLevel level = zcDefault);

// The inflated bytes of a zlib stream. On failure '' when DiscardOnError,
// otherwise whatever was produced before the failure: a stream complete but
// for its Adler-32 trailer gives its whole content. Never raises.
std::string ZDecompressStr(std::string_view data, bool discardOnError = false);
// The inflated bytes with the given window bits; raises on failure.
std::string ZDecompressStrEx(std::string_view data, std::int32_t windowBits);
// Inflates what follows the 4-byte length prefix of ZCompressStrSized,
// returning what was produced; '' when Data is shorter than the prefix.
std::string ZDecompressStrSized(std::string_view data);
// S replaced by what ZDecompressBuf produced from it.
void ZDecompressString(std::string& s);

// How a bounded inflation ended.
enum TZInflateEnd : std::uint8_t {
    zieStreamEnd,  // the stream ended cleanly
    zieInputEnd,   // the input ran out before the stream's end
    zieLimit,      // the output reached MaxOutput; inflation stopped there
    zieDataError,  // zlib reported an error (bad data, dictionary, memory)
};
// Inflates Data (zlib format for WindowBits 8..15, raw deflate for -8..-15)
// into Output, producing at most MaxOutput bytes: a forged or hostile
// stream cannot grow Output past that. Output holds what was produced in
// every case. Never raises.
TZInflateEnd ZInflateBounded(std::string_view data, std::int32_t windowBits, std::size_t maxOutput,
                             std::string& output);

// ---------------------------------------------------------------------------
// gzip members.

// One gzip member holding S: header with FNAME and FCOMMENT when those are
// not empty, MTIME from ModTime (whole seconds since 1970-01-01, no zone
// shift; 0 for ModTime 0), XFL 0, OS 0; raw deflate data; CRC-32 and
// length.
std::string GZipCompressStr(std::string_view s, std::string_view fileName = {},
                            std::string_view comment = {}, TDateTime modTime = 0);
// The content of one gzip member, with its name, comment and time (0 when
// MTIME is 0). FEXTRA is skipped and FHCRC is not checked. Raises
// EZDecompressionError "data error" for a bad header, FLG above 31, or a
// CRC or length trailer that does not match, and the inflater's text when
// the deflate data is damaged.
std::string GZipDecompressStrEx(std::string_view data, std::string& fileName, std::string& comment,
                                TDateTime& modTime);
std::string GZipDecompressStr(std::string_view data);

// ---------------------------------------------------------------------------
// Streams and files.

// Reads Source to its end and writes the zlib stream of its bytes (or the
// inflated bytes) to Dest, 32 KiB at a time. Raise on a zlib error; input
// that ends before the stream does raises "buffer error".
void ZCompressStream(TStream& source, TStream& dest, TZCompressionLevel level = zcDefault);
void ZDecompressStream(TStream& source, TStream& dest);

// Loads SourceFile whole, applies ZCompressStr (ZDecompressStr without
// DiscardOnError) and saves the result as DestFile, replacing it; the result
// is that of the save, false on any exception.
bool ZCompressFile(std::string_view sourceFile, std::string_view destFile,
                   TZCompressionLevel level = zcDefault);
bool ZDecompressFile(std::string_view sourceFile, std::string_view destFile);

// The standard CRC-32 (zlib, gzip, ZIP) of Length bytes at Data.
std::uint32_t CalcBufferCRC32(const void* data, std::int32_t length) noexcept;

// ---------------------------------------------------------------------------
// Incremental compression and decompression into a growing output buffer.
//
// Create; any number of Compress (Decompress) and Flush calls, each followed
// by sending Output[0 .. Count-1] and ClearOutput; Finish (or a feed with
// Finish true) at the end of the data; destroy. The buffer grows in steps of
// 1024 bytes and is kept between ClearOutput calls.

// The zlib state and the growing output buffer of the two classes below,
// which differ only in the zlib calls they make.
class TZStreamBuffer : public TObject {
  public:
    // Finishes the stream when that has not happened and frees Output.
    ~TZStreamBuffer() override;
    TZStreamBuffer(const TZStreamBuffer&) = delete;
    TZStreamBuffer& operator=(const TZStreamBuffer&) = delete;

    // A sync flush of everything fed so far, appended to Output.
    void Flush();
    // Ends the stream and releases zlib's state; later calls do nothing.
    void Finish();
    // Count := 0; the buffer is kept.
    void ClearOutput() noexcept { Count = 0; }

    TZStreamRec ZStream{};
    bool Finished = false;
    char* Output = nullptr;
    std::uint32_t Capacity = 0;
    std::uint32_t Count = 0;

  protected:
    using CodeFunction = int (*)(z_streamp, int);
    using EndFunction = int (*)(z_streamp);
    // Code is deflate or inflate, End the matching deflateEnd or inflateEnd.
    TZStreamBuffer(CodeFunction code, EndFunction end) noexcept : code_(code), end_(end) {}

    // Feeds Size bytes at Data, appending output at Output + Count; with
    // Finish the stream is ended. False for an empty feed without Finish
    // (zlib is not called) and when zlib reports an error.
    bool Feed(const void* data, std::int32_t size, bool finish);

  private:
    CodeFunction code_;
    EndFunction end_;
};

class TZStreamCompressor : public TZStreamBuffer {
  public:
    // Initialises deflate in zlib format at the mapped Level. A failed
    // initialisation is not reported here; the first feed then fails.
    explicit TZStreamCompressor(TZCompressionLevel level = zcDefault);

    // Feeds Size bytes at Data, appending output at Output + Count; with
    // Finish the stream is ended. False for an empty feed without Finish (zlib
    // is not called) and when zlib reports an error.
    bool Compress(const void* data, std::int32_t size, bool finish) {
        return Feed(data, size, finish);
    }
};

class TZStreamDecompressor : public TZStreamBuffer {
  public:
    // Initialises inflate in zlib format (not checked, as above).
    TZStreamDecompressor();

    // Feeds Size bytes of a zlib stream; the same rules as Compress.
    bool Decompress(const void* data, std::int32_t size, bool finish) {
        return Feed(data, size, finish);
    }
};

}  // namespace corvane
