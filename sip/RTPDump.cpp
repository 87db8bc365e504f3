#include "sip/RTPDump.h"

#include <arpa/inet.h>

#include <chrono>
#include <cstring>
#include <filesystem>

#include "core/MailServerRecord.h"
#include "core/ServerPaths.h"
#include "platform/codec/CRC32.h"
#include "platform/mime/Addresses.h"
#include "platform/os/FileFolderUtils.h"
#include "platform/os/FileNames.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/NumberUtils.h"
#include "sip/RTPRelay.h"

namespace corvane {

namespace {

// The longest contact part of a file name (the name stays below 255).
constexpr std::size_t kContactPartMax = 160;

std::uint32_t MonotonicMs() {
    using namespace std::chrono;
    return static_cast<std::uint32_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void Put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v >> 8);
    p[1] = static_cast<std::uint8_t>(v);
}

void Put32(std::uint8_t* p, std::uint32_t v) {
    Put16(p, static_cast<std::uint16_t>(v >> 16));
    Put16(p + 2, static_cast<std::uint16_t>(v));
}

std::uint16_t Get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t Get32(const std::uint8_t* p) {
    return (static_cast<std::uint32_t>(Get16(p)) << 16) | Get16(p + 2);
}

bool WriteAll(std::FILE* f, const void* data, std::size_t n) {
    const bool ok = std::fwrite(data, 1, n, f) == n;
    std::clearerr(f);
    return ok;
}

// Name inside Folder, or '' when the joined path would lie elsewhere.
std::string InsideFolder(std::string folder, const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return "";
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    namespace fs = std::filesystem;
    const fs::path base = fs::path(folder).lexically_normal();
    const fs::path full = (base / name).lexically_normal();
    if (full.parent_path() != base || full.filename() != name) return "";
    return full.string();
}

std::string WithSlash(std::string folder) {
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty() || folder.back() != '/') folder += '/';
    return folder;
}

}  // namespace

std::string ContactToFileNamePart(std::string_view contact) {
    const std::string address = ExtractAddress(contact, true);
    // The second ':'-separated field: user@host after the scheme.
    std::string_view rest = address;
    const std::size_t colon = rest.find(':');
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    rest = rest.substr(0, rest.find(':'));
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : rest) {
        const auto c = static_cast<unsigned char>(ch);
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '@' ||
                          (c == '.' && !out.empty());
        if (keep) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
        if (out.size() >= kContactPartMax) break;
    }
    return out;
}

std::string RecordingNamePart(const TRTPData& entry) {
    return FormatDateTime("yyyymmddhhnn", Now()) + "-" +
           IntToHexEven(static_cast<std::int32_t>(CalcStringCRC32(entry.CallID))) + "-" +
           IntToHexEven(entry.StreamKey) + "-" + ContactToFileNamePart(entry.Contact) + ".dat";
}

std::string GetRecordingTempName(const TRTPData& entry) {
    return InsideFolder(WithSlash(GetServiceTempFolder()), RecordingNamePart(entry));
}

std::string GetRecordingFileName(const TRTPData& entry) {
    const std::string folder =
        WithSlash(ResolvePath(MailServer().C_System_Services_SIP_RTPDumpPath.str(), "", true));
    std::string part = entry.DumpFileName;
    const std::size_t slash = part.rfind('/');
    if (slash != std::string::npos) part.erase(0, slash + 1);
    return InsideFolder(folder, part);
}

bool StartRecording(TRTPData& entry) {
    entry.Recording = true;
    entry.DumpFileName = GetRecordingTempName(entry);
    std::FILE* f = nullptr;
    if (!entry.DumpFileName.empty()) {
        f = std::fopen(entry.DumpFileName.c_str(), "wb");
        if (f == nullptr) {
            ForceDirectories(std::filesystem::path(entry.DumpFileName).parent_path().string());
            f = std::fopen(entry.DumpFileName.c_str(), "wb");
        }
    }
    if (f == nullptr) {
        entry.Recording = false;
        entry.DumpFileName.clear();
        return false;
    }
    entry.DumpFile = f;
    const std::string line = std::string(kRTPDumpMagic) + " " + entry.RelayIP + "/" +
                             std::to_string(entry.LocalPort) + "\n";
    std::uint8_t header[kRTPDumpHeaderSize] = {};
    Put32(header, static_cast<std::uint32_t>(entry.CreatedUnix));
    in_addr a{};
    const std::uint32_t source =
        ::inet_pton(AF_INET, entry.RelayIP.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0xFFFFFFFFu;
    Put32(header + 8, source);
    Put16(header + 12, entry.LocalPort);
    WriteAll(f, line.data(), line.size());
    WriteAll(f, header, sizeof header);
    return true;
}

bool WriteRecordingPacket(TRTPData& entry, const std::uint8_t* data, std::size_t length) {
    if (entry.DumpFile == nullptr) return false;
    if (length > kRTPBufferSize) length = kRTPBufferSize;
    std::uint8_t record[kRTPDumpRecordSize];
    Put16(record, static_cast<std::uint16_t>(length + kRTPDumpRecordSize));
    Put16(record + 2, static_cast<std::uint16_t>(length));
    Put32(record + 4, MonotonicMs() - entry.StartTick);
    const bool a = WriteAll(entry.DumpFile, record, sizeof record);
    const bool b = WriteAll(entry.DumpFile, data, length);
    return a && b;
}

bool FinishRecording(TRTPData& entry) {
    if (entry.DumpFile != nullptr) std::fclose(entry.DumpFile);
    entry.DumpFile = nullptr;
    entry.Recording = false;
    const std::string target = GetRecordingFileName(entry);
    if (target.empty() || entry.DumpFileName.empty()) return false;
    ForceDirectories(std::filesystem::path(target).parent_path().string());
    MoveFile(entry.DumpFileName, target);
    return true;
}

bool OpenRTPDump(const std::string& fileName, TRTPDump& dump) {
    dump = TRTPDump{};
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (f == nullptr) return false;
    char head[40];
    const std::size_t n = std::fread(head, 1, sizeof head, f);
    const std::string_view text(head, n);
    const std::size_t lf = text.find('\n');
    if (lf != std::string_view::npos) dump.Line.assign(head, lf + 1);
    std::uint8_t h[kRTPDumpHeaderSize];
    if (!dump.Line.starts_with(kRTPDumpMagic) ||
        std::fseek(f, static_cast<long>(lf + 1), SEEK_SET) != 0 ||
        std::fread(h, 1, sizeof h, f) != sizeof h) {
        std::fclose(f);
        dump = TRTPDump{};
        return false;
    }
    dump.File = f;
    dump.Header.StartSec = Get32(h);
    dump.Header.StartUSec = 0;
    std::memcpy(&dump.Header.Source, h + 8, 4);
    dump.Header.Port = Get16(h + 12);
    return true;
}

bool ReadRTPDumpPacket(TRTPDump& dump, std::string& data) {
    data.clear();
    if (dump.File == nullptr) return false;
    std::uint8_t r[kRTPDumpRecordSize];
    if (std::fread(r, 1, sizeof r, dump.File) != sizeof r) return false;
    dump.Packet.Length = Get16(r);
    dump.Packet.PLen = Get16(r + 2);
    dump.Packet.Offset = Get32(r + 4);
    data.resize(dump.Packet.PLen);
    const std::size_t got = std::fread(data.data(), 1, data.size(), dump.File);
    data.resize(got);
    // A record cut short by the file's end is no packet.
    return got == dump.Packet.PLen;
}

bool CloseRTPDump(TRTPDump& dump) {
    if (dump.File != nullptr) std::fclose(dump.File);
    dump.File = nullptr;
    return true;
}

bool ParseRTPHeader(std::string_view packet, TRTPDataInfo& info) {
    info = TRTPDataInfo{};
    if (packet.size() < 12) return false;
    const auto* p = reinterpret_cast<const std::uint8_t*>(packet.data());
    TRTPHeader& h = info.Header;
    h.Version = p[0] >> 6;
    h.Padding = (p[0] >> 5) & 1;
    h.Extension = (p[0] >> 4) & 1;
    h.CSRCCount = p[0] & 15;
    h.Marker = p[1] >> 7;
    h.PayloadType = p[1] & 127;
    h.Sequence = Get16(p + 2);
    h.Timestamp = Get32(p + 4);
    h.SSRC = Get32(p + 8);
    std::size_t at = 12;
    if (packet.size() < at + 4u * h.CSRCCount) return false;
    for (int i = 0; i < h.CSRCCount; ++i, at += 4) h.CSRC.push_back(Get32(p + at));
    if (h.Extension != 0) {
        // A 16-bit count N, then N 16-bit values.
        if (packet.size() < at + 2) return false;
        const std::size_t count = Get16(p + at);
        at += 2;
        if (packet.size() < at + 2 * count) return false;
        for (std::size_t i = 0; i < count; ++i, at += 2) h.Extensions.push_back(Get16(p + at));
    }
    info.PayloadPos = static_cast<std::int32_t>(at + 1);
    return true;
}

}  // namespace corvane
