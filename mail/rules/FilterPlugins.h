// Filter plug-ins: shared libraries that judge one message through the
// exported entry points DolvenFilterProc (one 768-byte record of sender,
// recipients and message file) and DolvenFilterProc2 (an input parameter
// block in, an output parameter block of at most 1,024 bytes back), the
// single plug-in call that loads a library around one call, and the URL
// filter that fetches an address with the message's values filled in.
//
// A parameter block is a run of records: a 16-bit little-endian Id, a
// 16-bit little-endian Length and Length data bytes; Id 0 ends it. The
// server writes every value with one NUL that Length counts. Output values
// are looked up by Id: 500 SMTP reply code, 501 enhanced status code, 502
// reply text, 505 a spam score change in hundredths (a 32-bit signed
// little-endian integer in its first four data bytes; a shorter record is
// ignored). The walk through the output never reads past the 1,024 bytes
// of the buffer, whatever lengths the plug-in wrote.
//
// Entry points are called without any lock held: a plug-in must be
// re-entrant. On x86-64 the C and the standard-call forms of the first
// entry are one calling convention; on i386 they differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/os/OSLayer.h"

namespace corvane {

struct TSMTPConnection;

#pragma pack(push, 1)
// What the first entry point receives: three NUL-terminated texts of at
// most 255 characters each (longer texts are cut).
struct TExternalFilter {
    char Sender[256];       // the envelope sender as received
    char Recipients[256];   // each recipient followed by ';'
    char MessageFile[256];  // the path of the message file
};
#pragma pack(pop)
static_assert(sizeof(TExternalFilter) == 768);
static_assert(offsetof(TExternalFilter, Sender) == 0);
static_assert(offsetof(TExternalFilter, Recipients) == 256);
static_assert(offsetof(TExternalFilter, MessageFile) == 512);

#if defined(__i386__)
#define CORVANE_FILTER_STDCALL __attribute__((stdcall))
#else
#define CORVANE_FILTER_STDCALL
#endif

extern "C" {
// The first entry in the C form (the caller removes the argument).
using TDolvenFilterProc = std::int32_t (*)(TExternalFilter* rec);
// The first entry in the standard-call form (the callee removes it).
using TDolvenFilterProcA = std::int32_t(CORVANE_FILTER_STDCALL*)(TExternalFilter* rec);
// The second entry in the C form: Input block, Output buffer, OutputSize
// (1,024 on the call; the plug-in sets 0 when it wrote nothing).
using TDolvenFilterProc2 = std::int32_t (*)(const char* input, char* output,
                                            std::int32_t* outputSize);
// The second entry in the standard-call form.
using TDolvenFilterProc2A = std::int32_t(CORVANE_FILTER_STDCALL*)(const char* input, char* output,
                                                                  std::int32_t* outputSize);
}

// The exported names.
inline constexpr const char* kFilterProcName = "DolvenFilterProc";
inline constexpr const char* kFilterProc2Name = "DolvenFilterProc2";

// The size of the output buffer of the second entry.
inline constexpr std::int32_t kFilterOutputSize = 1024;
// The most bytes of one value written into a parameter block.
inline constexpr std::size_t kFilterMaxValueBytes = 65534;

// Ids of the parameter blocks.
enum TFilterParamId : std::uint16_t {
    fpEnd = 0,
    fpClientIP = 1,
    fpSender = 2,
    fpRecipients = 3,
    fpHostName = 6,
    fpMessageFile = 7,
    fpAuthenticated = 8,
    fpHostName2 = 9,
    fpLocalClient = 10,
    fpSSL = 11,
    fpReplyCode = 500,
    fpEnhancedCode = 501,
    fpReplyText = 502,
    fpSpamScore = 505,
};

// The reply of a first-entry filter that gives none of its own.
inline constexpr std::string_view kFilterRejectPrefix = "554 5.7.1 ";

// The record of Conn: MailFrom, Recipients and FileName, each cut to 255
// characters and closed by NUL.
TExternalFilter MakeExternalFilter(const TSMTPConnection& conn);

// Appends one record Id with Value (cut to kFilterMaxValueBytes) and its
// NUL to Block.
void AppendFilterParam(std::string& block, std::uint16_t id, std::string_view value);

// The input block of the second entry for Conn and Rec, in this order: 7
// message file, 1 client IP, 2 sender, 6 host, 9 host, 8 authenticated, 10
// local client, 11 TLS, 3 recipients ("1" or "0" for the flags), then the
// end record (Id 0, Length 1, NUL).
std::string BuildFilterInputBlock(const TSMTPConnection& conn, const TExternalFilter& rec);

// The data of the first output record Id among the first kFilterOutputSize
// bytes of Output (fewer when Size is smaller than the buffer): false when
// OutputSize is 0, an end record comes first, or a record's header or data
// would run past the buffer. Data is empty for a record of Length 0.
bool FindFilterOutputValue(const char* output, std::size_t size, std::int32_t outputSize,
                           std::uint16_t id, std::string& data);
// A text output value: trimmed of bytes up to the blank (NUL included) at
// both ends and cut to 255 characters; '' when absent.
std::string FilterOutputText(const char* output, std::size_t size, std::int32_t outputSize,
                             std::uint16_t id);

// One call of a second entry: builds the input block, calls Entry with a
// buffer of kFilterOutputSize bytes, and on a non-zero answer builds Reply
// from values 500, 501 and 502 ("554 5.7.1 " and value 502 without a value
// 500; '' with neither). Whatever the answer, a value 505 of at least four
// bytes is added to SpamScore and OtherScore, the message-wide reason gets
// srStaticFilter and the spam thresholds are applied again. The entry's
// answer.
std::int32_t CallFilterProc2(TDolvenFilterProc2 entry, const TExternalFilter& rec,
                             TSMTPConnection& conn, std::string& reply);

// Loads Library (the path as given), calls its second entry, or else its
// first in the C form (CCall) or the standard-call form, and unloads it.
// Answer is true when the entry answered non-zero. False (Answer false)
// for an empty Library, a library that does not load (logged as a failed
// LoadLibrary call with its path) or one that exports neither entry.
bool CallFilterPlugin(TSMTPConnection& conn, std::string_view library, bool cCall, bool& answer);

// Expands Conn's message variables in URL (values URL-encoded, NoExternal
// passed on) and fetches the result with a GET; true when the fetch
// succeeded (the response itself is not looked at and its file is
// deleted).
bool CallURLFilter(TSMTPConnection& conn, std::string_view url, bool noExternal);

}  // namespace corvane
