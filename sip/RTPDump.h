// Call recording: every relayed RTP stream written as an rtpdump file
// ("#!rtpplay1.0 address/port" and a line feed, a 16-byte file header,
// then per datagram an 8-byte record header and the datagram; numbers
// big-endian). The file grows in the service's temporary folder and moves
// into the recording folder when its relay entry ends. The reader and the
// RTP header decoder read such files back.
//
// File names are made of the call's CRC-32, the stream key and the
// Contact's user@host, reduced to a safe character set (no '/', no
// leading '.'), and both paths are checked to stay inside their folders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct TRTPData;

inline constexpr std::string_view kRTPDumpMagic = "#!rtpplay1.0";
inline constexpr std::size_t kRTPDumpHeaderSize = 16;
inline constexpr std::size_t kRTPDumpRecordSize = 8;

struct RT_hdr_t {
    std::uint32_t StartSec = 0;
    std::uint32_t StartUSec = 0;
    std::uint32_t Source = 0;  // as stored (network order)
    std::uint16_t Port = 0;
    std::uint16_t Padding = 0;
};

struct RD_packet_t {
    std::uint16_t Length = 0;  // packet length + 8
    std::uint16_t PLen = 0;    // the datagram's length
    std::uint32_t Offset = 0;  // milliseconds since the recording started
};

struct TRTPDump {
    std::FILE* File = nullptr;
    std::string Line;  // the text line with its line feed
    RT_hdr_t Header;
    RD_packet_t Packet;
};

struct TRTPHeader {
    std::uint8_t Version = 0;
    std::uint8_t Padding = 0;
    std::uint8_t Extension = 0;
    std::uint8_t CSRCCount = 0;
    std::uint8_t Marker = 0;
    std::uint8_t PayloadType = 0;
    std::uint16_t Sequence = 0;
    std::uint32_t Timestamp = 0;
    std::uint32_t SSRC = 0;
    std::vector<std::uint32_t> CSRC;
    std::vector<std::uint32_t> Extensions;
};

struct TRTPDataInfo {
    TRTPHeader Header;
    std::int32_t PayloadPos = 0;  // 1-based index of the first payload byte
};

// The writer, under the relay lock.
bool StartRecording(TRTPData& entry);
bool WriteRecordingPacket(TRTPData& entry, const std::uint8_t* data, std::size_t length);
bool FinishRecording(TRTPData& entry);

// "yyyymmddhhnn-<CRC>-<key>-<contact>.dat" (the name part, no folder).
std::string RecordingNamePart(const TRTPData& entry);
// The temporary file of Entry, '' when its name would leave the folder.
std::string GetRecordingTempName(const TRTPData& entry);
// The final file of Entry in the recording folder.
std::string GetRecordingFileName(const TRTPData& entry);
// user@host of Contact's address, percent-encoded to [A-Za-z0-9@._%-],
// without a leading '.'.
std::string ContactToFileNamePart(std::string_view contact);

// The reader.
bool OpenRTPDump(const std::string& fileName, TRTPDump& dump);
bool ReadRTPDumpPacket(TRTPDump& dump, std::string& data);
bool CloseRTPDump(TRTPDump& dump);
// Decodes the fixed RTP header of Packet; false when it is shorter than
// 12 bytes or than its CSRC list and extension declare.
bool ParseRTPHeader(std::string_view packet, TRTPDataInfo& info);

}  // namespace corvane
