#include "platform/codec/Zlibex.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "platform/codec/CRC32.h"
#include "platform/os/WholeFile.h"

namespace corvane {

namespace {

// The largest piece of input handed to zlib at once (its counters are
// 32-bit).
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

// Deflate never expands data by more than this factor, so an output estimate
// taken from untrusted input is never allowed to exceed it.
constexpr std::size_t kMaxInflateRatio = 1032;

// The stream and file routines' working areas.
constexpr std::int32_t kStreamArea = 32768;

// The incremental classes' growth step.
constexpr std::uint32_t kIncrementalStep = 1024;

const Bytef* BytesOf(const void* p) {
    return static_cast<const Bytef*>(p);
}

std::size_t RoundUp256(std::size_t n) {
    return (n + 255) / 256 * 256;
}

// Ends an initialised stream (EndStream is deflateEnd or inflateEnd) when
// the scope is left, also by an exception.
template <int (*EndStream)(z_streamp)>
class StreamGuard {
  public:
    explicit StreamGuard(z_stream& s) : s_(s) {}
    ~StreamGuard() {
        if (active_) EndStream(&s_);
    }
    // Ends the stream now and returns zlib's answer.
    int End() {
        active_ = false;
        return EndStream(&s_);
    }

  private:
    z_stream& s_;
    bool active_ = true;
};

using DeflateGuard = StreamGuard<::deflateEnd>;
using InflateGuard = StreamGuard<::inflateEnd>;

// One deflate stream per thread, kept between compressions: setting up a
// stream costs its allocations and the clearing of its hash table, which a
// small input (an account record) pays many times over. deflateReset makes
// the kept stream produce the bytes a fresh one with the same parameters
// would; other parameters end it and set up a new one.
class TKeptDeflateStream {
  public:
    TKeptDeflateStream() = default;
    TKeptDeflateStream(const TKeptDeflateStream&) = delete;
    TKeptDeflateStream& operator=(const TKeptDeflateStream&) = delete;
    ~TKeptDeflateStream() { Close(); }

    // The stream, ready for a new input with these parameters. Raises
    // EZCompressionError when zlib refuses them (no stream is kept then).
    z_stream& Open(int level, int windowBits, int memLevel, int strategy) {
        if (open_ && level == level_ && windowBits == windowBits_ && memLevel == memLevel_ &&
            strategy == strategy_ && ::deflateReset(&stream_) == Z_OK)
            return stream_;
        Close();
        stream_ = z_stream{};
        CheckCompressResult(
            ::deflateInit2(&stream_, level, Z_DEFLATED, windowBits, memLevel, strategy), false);
        open_ = true;
        level_ = level;
        windowBits_ = windowBits;
        memLevel_ = memLevel;
        strategy_ = strategy;
        return stream_;
    }
    void Close() {
        if (open_) ::deflateEnd(&stream_);
        open_ = false;
    }

    // Ends the stream when the scope is left before Done (a compression
    // that failed), so that a later one starts afresh.
    class TUse {
      public:
        explicit TUse(TKeptDeflateStream& kept) : kept_(kept) {}
        TUse(const TUse&) = delete;
        TUse& operator=(const TUse&) = delete;
        ~TUse() {
            if (!done_) kept_.Close();
        }
        void Done() { done_ = true; }

      private:
        TKeptDeflateStream& kept_;
        bool done_ = false;
    };

  private:
    z_stream stream_{};
    bool open_ = false;
    int level_ = 0;
    int windowBits_ = 0;
    int memLevel_ = 0;
    int strategy_ = 0;
};

TKeptDeflateStream& KeptDeflateStream() {
    thread_local TKeptDeflateStream kept;
    return kept;
}

// Hands the next piece of the input to zlib when it has used up the last.
void FeedInput(z_stream& s, const Bytef*& next, std::size_t& left) {
    if (s.avail_in != 0 || left == 0) return;
    const std::size_t piece = std::min(left, kMaxPiece);
    s.next_in = const_cast<Bytef*>(next);
    s.avail_in = static_cast<uInt>(piece);
    next += piece;
    left -= piece;
}

// Deflates InSize bytes into Out with the buffer rules of the buffer
// routines: a first estimate of InSize + InSize/10 + 12 rounded up to 256,
// then 256 more bytes whenever zlib fills the space. Raises
// EZCompressionError.
void DeflateInto(const void* in, std::size_t inSize, int level, int windowBits, int memLevel,
                 int strategy, std::string& out) {
    std::size_t outSize = RoundUp256(inSize + inSize / 10 + 12);
    out.resize(outSize);

    TKeptDeflateStream& kept = KeptDeflateStream();
    z_stream& s = kept.Open(level, windowBits, memLevel, strategy);
    // A stream left in the middle of its data (zlib failed, the output
    // could not grow) is ended rather than kept.
    TKeptDeflateStream::TUse use(kept);
    const Bytef* next = BytesOf(in);
    std::size_t left = inSize;
    std::size_t outDone = 0;
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(std::min(outSize, kMaxPiece));
    for (;;) {
        FeedInput(s, next, left);
        const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
        const uInt before = s.avail_out;
        const int r = ::deflate(&s, flush);
        outDone += before - s.avail_out;
        if (r == Z_STREAM_END) break;
        if (r != Z_BUF_ERROR) CheckCompressResult(r, false);
        if (s.avail_out == 0) {
            if (outDone + 256 > outSize) {
                outSize = outDone + 256;
                out.resize(outSize);
            }
            s.next_out = reinterpret_cast<Bytef*>(out.data() + outDone);
            s.avail_out = static_cast<uInt>(std::min(outSize - outDone, kMaxPiece));
        } else if (r == Z_BUF_ERROR) {
            // No progress with space and input available cannot happen; fail
            // rather than spin.
            CheckCompressResult(r, false);
        }
    }
    use.Done();
    out.resize(outDone);
}

// The outcome of one inflation.
struct InflateOutcome {
    int code = Z_OK;     // Z_STREAM_END, or the failing zlib code
    bool limit = false;  // stopped at the output limit
};

// Inflates InSize bytes into Out. The first space is the estimate (or four
// times InSize, rounded up to 256); after every answer that is not the
// stream's end the space grows by at least InSize rounded up to 256 and at
// least doubles, so a stream that inflates far costs few steps and copies. Stops at the first
// negative answer (Z_BUF_ERROR included) and at need-dictionary, keeping what was produced. With a
// MaxOut below SIZE_MAX no more than MaxOut bytes are kept and inflation stops once more would
// come.
InflateOutcome InflateInto(const void* in, std::size_t inSize, int windowBits, std::size_t estimate,
                           std::size_t maxOut, std::string& out) {
    InflateOutcome result;
    out.clear();
    const std::size_t delta = RoundUp256(inSize);
    // One byte over the limit tells a stream that goes on from one that ends
    // exactly there.
    const std::size_t hardCap =
        maxOut == std::numeric_limits<std::size_t>::max() ? maxOut : maxOut + 1;
    estimate = std::min(estimate, inSize * kMaxInflateRatio + 1024);
    const std::size_t firstGuess =
        delta <= std::numeric_limits<std::size_t>::max() / 4 ? 4 * delta : delta;
    std::size_t outSize = std::min(estimate != 0 ? estimate : firstGuess, hardCap);

    z_stream s{};
    const int init = ::inflateInit2(&s, windowBits);
    if (init < 0) {
        result.code = init;
        return result;
    }
    InflateGuard guard(s);
    out.resize(outSize);
    const Bytef* next = BytesOf(in);
    std::size_t left = inSize;
    std::size_t outDone = 0;
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = static_cast<uInt>(std::min(outSize, kMaxPiece));
    for (;;) {
        FeedInput(s, next, left);
        const uInt before = s.avail_out;
        const int r = ::inflate(&s, Z_NO_FLUSH);
        outDone += before - s.avail_out;
        if (r == Z_STREAM_END) {
            result.code = r;
            // A stream that ends one byte past the limit still went past it.
            result.limit = outDone > maxOut;
            break;
        }
        if (r < 0 || r == Z_NEED_DICT) {
            result.code = r;
            break;
        }
        if (outDone >= hardCap) {
            result.limit = true;
            break;
        }
        // Delta bytes of fresh space behind the output so far after every
        // answer that is not the end.
        outSize =
            std::min(std::max(outDone + std::max<std::size_t>(delta, 256), 2 * outDone), hardCap);
        out.resize(outSize);
        s.next_out = reinterpret_cast<Bytef*>(out.data() + outDone);
        s.avail_out = static_cast<uInt>(std::min(outSize - outDone, kMaxPiece));
    }
    guard.End();
    out.resize(std::min(outDone, maxOut));
    // A first guess far above what came (a stream that hardly inflates) is
    // not kept.
    if (out.capacity() > 2 * out.size() + 65536) out.shrink_to_fit();
    return result;
}

// Copies S into a buffer from std::malloc; null for ''.
void* ToMallocBuffer(const std::string& s, std::int32_t& size) {
    size = 0;
    if (s.empty()) return nullptr;
    if (s.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        throw std::bad_alloc();
    void* p = std::malloc(s.size());
    if (!p) throw std::bad_alloc();
    std::memcpy(p, s.data(), s.size());
    size = static_cast<std::int32_t>(s.size());
    return p;
}

std::size_t SizeOf(std::int32_t n) {
    return n > 0 ? static_cast<std::size_t>(n) : 0;
}

void PutLE32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t GetLE32(std::string_view s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
    return v;
}

[[noreturn]] void GZipDataError() {
    throw EZDecompressionError(std::string(ZLibResultText(Z_DATA_ERROR)));
}

}  // namespace

int ZLibLevel(TZCompressionLevel level) noexcept {
    switch (level) {
        case zcNone:
            return 0;
        case zcFastest:
            return 1;
        case zcDefault:
            return Z_DEFAULT_COMPRESSION;
        case zcMax:
            return 9;
        default:
            if (level >= zcLevel1 && level <= zcLevel9) return level - zcLevel1 + 1;
            return Z_DEFAULT_COMPRESSION;
    }
}

int ZLibStrategy(TZStrategy strategy) noexcept {
    return strategy <= zsFixed ? static_cast<int>(strategy) : Z_DEFAULT_STRATEGY;
}

std::string_view ZLibResultText(int code) noexcept {
    static constexpr std::string_view kTexts[10] = {
        "need dictionary",
        "stream end",
        "ok",
        "file error",
        "stream error",
        "data error",
        "insufficient memory",
        "buffer error",
        "incompatible version",
        "",
    };
    const int index = 2 - code;
    if (index < 0 || index >= 10) return {};
    return kTexts[index];
}

int CheckCompressResult(int code, bool noRaise) {
    if (code < 0 && !noRaise) throw EZCompressionError(std::string(ZLibResultText(code)));
    return code;
}

int CheckDecompressResult(int code, bool noRaise) {
    if (code < 0 && !noRaise) throw EZDecompressionError(std::string(ZLibResultText(code)));
    return code;
}

// ---------------------------------------------------------------------------
// Buffers

bool ZCompressBuf(const void* inBuf, std::int32_t inSize, void*& outBuf, std::int32_t& outSize,
                  TZCompressionLevel level) {
    try {
        ZCompressBufEx(inBuf, inSize, outBuf, outSize, level, MAX_WBITS, 8, zsDefault);
        return true;
    } catch (...) {
        std::free(outBuf);
        outBuf = nullptr;
        outSize = 0;
        return false;
    }
}

void ZCompressBufEx(const void* inBuf, std::int32_t inSize, void*& outBuf, std::int32_t& outSize,
                    TZCompressionLevel level, std::int32_t windowBits, std::int32_t memLevel,
                    TZStrategy strategy) {
    outBuf = nullptr;
    outSize = 0;
    std::string out;
    DeflateInto(inBuf, SizeOf(inSize), ZLibLevel(level), windowBits, memLevel,
                ZLibStrategy(strategy), out);
    outBuf = ToMallocBuffer(out, outSize);
}

bool ZDecompressBuf(const void* inBuf, std::int32_t inSize, void*& outBuf, std::int32_t& outSize,
                    std::int32_t outEstimate) {
    outBuf = nullptr;
    outSize = 0;
    try {
        std::string out;
        const InflateOutcome r = InflateInto(inBuf, SizeOf(inSize), MAX_WBITS, SizeOf(outEstimate),
                                             std::numeric_limits<std::size_t>::max(), out);
        outBuf = ToMallocBuffer(out, outSize);
        return r.code == Z_STREAM_END;
    } catch (...) {
        std::free(outBuf);
        outBuf = nullptr;
        outSize = 0;
        return false;
    }
}

void ZDecompressBufEx(const void* inBuf, std::int32_t inSize, void*& outBuf, std::int32_t& outSize,
                      std::int32_t windowBits, std::int32_t outEstimate) {
    outBuf = nullptr;
    outSize = 0;
    std::string out;
    const InflateOutcome r = InflateInto(inBuf, SizeOf(inSize), windowBits, SizeOf(outEstimate),
                                         std::numeric_limits<std::size_t>::max(), out);
    if (r.code == Z_NEED_DICT) throw EZDecompressionError(std::string(ZLibResultText(Z_NEED_DICT)));
    CheckDecompressResult(r.code, false);
    outBuf = ToMallocBuffer(out, outSize);
}

// ---------------------------------------------------------------------------
// Strings

std::string ZCompressStr(std::string_view s, TZCompressionLevel level) {
    std::string out;
    try {
        DeflateInto(s.data(), s.size(), ZLibLevel(level), MAX_WBITS, 8, Z_DEFAULT_STRATEGY, out);
    } catch (...) {
        return {};
    }
    return out;
}

std::string ZCompressStrEx(std::string_view s, TZCompressionLevel level, std::int32_t windowBits,
                           std::int32_t memLevel, TZStrategy strategy) {
    std::string out;
    DeflateInto(s.data(), s.size(), ZLibLevel(level), windowBits, memLevel, ZLibStrategy(strategy),
                out);
    return out;
}

std::string ZCompressStrRaw(std::string_view s) {
    return ZCompressStrEx(s, zcFastest, -15, 9, zsDefault);
}

std::string ZCompressStrSized(std::string_view s, TZCompressionLevel level) {
    std::string out;
    PutLE32(out, static_cast<std::uint32_t>(s.size()));
    out += ZCompressStr(s, level);
    return out;
}

void ZCompressString(std::string& s, TZCompressionLevel level) {
    s = ZCompressStr(s, level);
}

std::string ZDecompressStr(std::string_view data, bool discardOnError) {
    std::string out;
    try {
        const InflateOutcome r = InflateInto(data.data(), data.size(), MAX_WBITS, 0,
                                             std::numeric_limits<std::size_t>::max(), out);
        if (r.code != Z_STREAM_END && discardOnError) out.clear();
    } catch (...) {
        out.clear();
    }
    return out;
}

std::string ZDecompressStrEx(std::string_view data, std::int32_t windowBits) {
    std::string out;
    const InflateOutcome r = InflateInto(data.data(), data.size(), windowBits, 0,
                                         std::numeric_limits<std::size_t>::max(), out);
    if (r.code == Z_NEED_DICT) throw EZDecompressionError(std::string(ZLibResultText(Z_NEED_DICT)));
    CheckDecompressResult(r.code, false);
    return out;
}

std::string ZDecompressStrSized(std::string_view data) {
    if (data.size() < 4) return {};
    const std::uint32_t length = GetLE32(data, 0);
    std::string out;
    try {
        InflateInto(data.data() + 4, data.size() - 4, MAX_WBITS, length,
                    std::numeric_limits<std::size_t>::max(), out);
    } catch (...) {
        out.clear();
    }
    return out;
}

void ZDecompressString(std::string& s) {
    std::string out;
    try {
        InflateInto(s.data(), s.size(), MAX_WBITS, 0, std::numeric_limits<std::size_t>::max(), out);
    } catch (...) {
        out.clear();
    }
    s = std::move(out);
}

TZInflateEnd ZInflateBounded(std::string_view data, std::int32_t windowBits, std::size_t maxOutput,
                             std::string& output) {
    try {
        const InflateOutcome r =
            InflateInto(data.data(), data.size(), windowBits, 0, maxOutput, output);
        if (r.limit) return zieLimit;
        if (r.code == Z_STREAM_END) return zieStreamEnd;
        if (r.code == Z_BUF_ERROR) return zieInputEnd;
        return zieDataError;
    } catch (...) {
        return zieDataError;
    }
}

// ---------------------------------------------------------------------------
// gzip

std::string GZipCompressStr(std::string_view s, std::string_view fileName, std::string_view comment,
                            TDateTime modTime) {
    std::string out;
    std::uint8_t flg = 0;
    if (!fileName.empty()) flg |= 0x08;
    if (!comment.empty()) flg |= 0x10;
    std::uint32_t mtime = 0;
    if (modTime != 0) {
        // Whole seconds, truncated toward zero; rounding to the millisecond
        // first keeps a time like 05:06:07 from reading as 05:06:06.999.
        const double millis = std::round((modTime - UnixDateDelta) * MSecsPerDay);
        const double seconds = std::trunc(millis / 1000.0);
        // A time outside what the 32-bit field can hold wraps as the field
        // does; a value that is not a number gives 0.
        if (std::isfinite(seconds) && std::fabs(seconds) < 9.0e18)
            mtime = static_cast<std::uint32_t>(static_cast<std::int64_t>(seconds));
    }
    out.push_back('\x1F');
    out.push_back('\x8B');
    out.push_back('\x08');
    out.push_back(static_cast<char>(flg));
    PutLE32(out, mtime);
    out.push_back('\0');  // XFL
    out.push_back('\0');  // OS
    if (!fileName.empty()) {
        out.append(fileName);
        out.push_back('\0');
    }
    if (!comment.empty()) {
        out.append(comment);
        out.push_back('\0');
    }
    out += ZCompressStrEx(s, zcDefault, -15, 9, zsDefault);
    PutLE32(out, CalcStringCRC32(s));
    PutLE32(out, static_cast<std::uint32_t>(s.size()));
    return out;
}

std::string GZipDecompressStrEx(std::string_view data, std::string& fileName, std::string& comment,
                                TDateTime& modTime) {
    fileName.clear();
    comment.clear();
    modTime = 0;
    // Positions below are 1-based, as the member's layout is usually drawn.
    const auto at = [&](std::int64_t pos) { return static_cast<unsigned char>(data[pos - 1]); };
    if (data.size() < 10) GZipDataError();
    if (at(1) != 0x1F || at(2) != 0x8B || at(3) != 0x08) GZipDataError();
    const unsigned flg = at(4);
    if (flg > 31) GZipDataError();
    const std::uint32_t mtime = GetLE32(data, 4);
    if (mtime != 0) modTime = UnixDateDelta + static_cast<double>(mtime) / SecsPerDay;

    const std::int64_t last = static_cast<std::int64_t>(data.size()) - 8;
    std::int64_t p = 11;
    if (flg & 0x04) {
        if (p > last - 1) {
            p = last + 1;
        } else {
            const std::int64_t xlen = at(p) | (at(p + 1) << 8);
            p += 2;
            p = p + xlen > last ? last + 1 : p + xlen;
        }
    }
    const auto readZeroTerminated = [&](std::string& target) {
        std::int64_t q = p;
        while (q <= last && at(q) != 0) ++q;
        if (q > p)
            target.assign(
                data.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(q - p)));
        p = q <= last ? q + 1 : q;
    };
    if (flg & 0x08) readZeroTerminated(fileName);
    if (flg & 0x10) readZeroTerminated(comment);
    if (flg & 0x02) p = p > last - 1 ? last + 1 : p + 2;
    if (p > last) GZipDataError();

    std::string content = ZDecompressStrEx(
        data.substr(static_cast<std::size_t>(p - 1), static_cast<std::size_t>(last - p + 1)), -15);
    const auto trailer = static_cast<std::size_t>(last);
    if (GetLE32(data, trailer) != CalcStringCRC32(content) ||
        GetLE32(data, trailer + 4) != static_cast<std::uint32_t>(content.size()))
        GZipDataError();
    return content;
}

std::string GZipDecompressStr(std::string_view data) {
    std::string fileName, comment;
    TDateTime modTime;
    return GZipDecompressStrEx(data, fileName, comment, modTime);
}

// ---------------------------------------------------------------------------
// Streams and files

void ZCompressStream(TStream& source, TStream& dest, TZCompressionLevel level) {
    std::string inArea(kStreamArea, '\0');
    std::string outArea(kStreamArea, '\0');
    z_stream s{};
    CheckCompressResult(::deflateInit(&s, ZLibLevel(level)), false);
    DeflateGuard guard(s);
    const auto drain = [&](int flush) {
        int r;
        do {
            s.next_out = reinterpret_cast<Bytef*>(outArea.data());
            s.avail_out = kStreamArea;
            r = ::deflate(&s, flush);
            // Z_BUF_ERROR only says nothing was left to do.
            if (r != Z_BUF_ERROR) CheckCompressResult(r, false);
            const std::int32_t produced = kStreamArea - static_cast<std::int32_t>(s.avail_out);
            if (produced > 0) dest.WriteBuffer(outArea.data(), produced);
            if (flush == Z_FINISH && r == Z_BUF_ERROR && produced == 0)
                CheckCompressResult(r, false);
        } while (flush == Z_FINISH ? r != Z_STREAM_END : (s.avail_in > 0 || s.avail_out == 0));
    };
    for (;;) {
        const std::int32_t got = source.Read(inArea.data(), kStreamArea);
        if (got <= 0) break;
        s.next_in = reinterpret_cast<Bytef*>(inArea.data());
        s.avail_in = static_cast<uInt>(got);
        drain(Z_NO_FLUSH);
    }
    s.next_in = nullptr;
    s.avail_in = 0;
    drain(Z_FINISH);
    CheckCompressResult(guard.End(), false);
}

void ZDecompressStream(TStream& source, TStream& dest) {
    std::string inArea(kStreamArea, '\0');
    std::string outArea(kStreamArea, '\0');
    z_stream s{};
    CheckDecompressResult(::inflateInit(&s), false);
    InflateGuard guard(s);
    bool ended = false;
    // One inflate call into a fresh output area; true when the stream ended.
    const auto step = [&](int flush) {
        s.next_out = reinterpret_cast<Bytef*>(outArea.data());
        s.avail_out = kStreamArea;
        const int r = ::inflate(&s, flush);
        if (r == Z_NEED_DICT) throw EZDecompressionError(std::string(ZLibResultText(Z_NEED_DICT)));
        const std::int32_t produced = kStreamArea - static_cast<std::int32_t>(s.avail_out);
        if (produced > 0) dest.WriteBuffer(outArea.data(), produced);
        if (r == Z_STREAM_END) return true;
        // With nothing produced and nothing consumed, a buffer error at the
        // end means the input stopped before the stream did.
        if (r == Z_BUF_ERROR && (flush == Z_FINISH) && produced == 0)
            CheckDecompressResult(r, false);
        if (r != Z_BUF_ERROR) CheckDecompressResult(r, false);
        return false;
    };
    while (!ended) {
        const std::int32_t got = source.Read(inArea.data(), kStreamArea);
        if (got <= 0) break;
        s.next_in = reinterpret_cast<Bytef*>(inArea.data());
        s.avail_in = static_cast<uInt>(got);
        do {
            ended = step(Z_NO_FLUSH);
        } while (!ended && (s.avail_in > 0 || s.avail_out == 0));
    }
    while (!ended) {
        s.next_in = nullptr;
        s.avail_in = 0;
        ended = step(Z_FINISH);
    }
    CheckDecompressResult(guard.End(), false);
}

bool ZCompressFile(std::string_view sourceFile, std::string_view destFile,
                   TZCompressionLevel level) {
    try {
        const std::string data = LoadFileToString(sourceFile, false, false, false);
        return SaveStringToFile(ZCompressStr(data, level), destFile);
    } catch (...) {
        return false;
    }
}

bool ZDecompressFile(std::string_view sourceFile, std::string_view destFile) {
    try {
        const std::string data = LoadFileToString(sourceFile, false, false, false);
        return SaveStringToFile(ZDecompressStr(data, false), destFile);
    } catch (...) {
        return false;
    }
}

std::uint32_t CalcBufferCRC32(const void* data, std::int32_t length) noexcept {
    return ~UpdateCRC32(0xFFFFFFFFu, data, length);
}

// ---------------------------------------------------------------------------
// Incremental classes

namespace {

// The feed loop of the incremental classes: Code is deflate or inflate.
template <typename Code>
bool FeedIncremental(z_stream& s, char*& output, std::uint32_t& capacity, std::uint32_t& count,
                     const void* data, std::int32_t size, int flush, Code code) {
    s.next_in = const_cast<Bytef*>(BytesOf(data));
    s.avail_in = size > 0 ? static_cast<uInt>(size) : 0;
    for (;;) {
        if (count >= capacity) {
            void* grown = std::realloc(output, capacity + kIncrementalStep);
            if (!grown) return false;
            output = static_cast<char*>(grown);
            capacity += kIncrementalStep;
        }
        s.next_out = reinterpret_cast<Bytef*>(output + count);
        s.avail_out = capacity - count;
        const int r = code(&s, flush);
        count = capacity - s.avail_out;
        if (r == Z_STREAM_END) return true;
        if (r != Z_OK && r != Z_BUF_ERROR) return false;
        if (s.avail_out != 0) return true;
    }
}

}  // namespace

TZStreamBuffer::~TZStreamBuffer() {
    Finish();
    std::free(Output);
}

bool TZStreamBuffer::Feed(const void* data, std::int32_t size, bool finish) {
    if (!finish && size <= 0) return false;
    return FeedIncremental(ZStream, Output, Capacity, Count, data, size,
                           finish ? Z_FINISH : Z_NO_FLUSH, code_);
}

void TZStreamBuffer::Flush() {
    FeedIncremental(ZStream, Output, Capacity, Count, nullptr, 0, Z_SYNC_FLUSH, code_);
}

void TZStreamBuffer::Finish() {
    if (Finished) return;
    Feed(nullptr, 0, true);
    end_(&ZStream);
    Finished = true;
}

TZStreamCompressor::TZStreamCompressor(TZCompressionLevel level)
    : TZStreamBuffer(::deflate, ::deflateEnd) {
    ::deflateInit(&ZStream, ZLibLevel(level));
}

TZStreamDecompressor::TZStreamDecompressor() : TZStreamBuffer(::inflate, ::inflateEnd) {
    ::inflateInit(&ZStream);
}

}  // namespace corvane
