// Raw value buffers: how the get and set routines by id exchange a value
// with their caller. A buffer is caller-owned memory and a size in bytes.
// A string travels as its characters (no length, no terminator), a Boolean
// as one byte, an integer as its low 1 to 4 bytes little-endian, a date or
// floating value as the 8 bytes of a double.
//
// The writers answer the number of bytes written, or E_PARAMS (-3) with the
// size needed written back into Size, so that the caller can grow its
// buffer and call again. The readers never fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/RecordField.h"

namespace corvane {

// Size below the length of S: Size := the length, -3. Otherwise the
// characters are copied (Size unchanged) and the result is the length.
std::int32_t StringToValueBuffer(std::string_view s, void* buf, std::int32_t& size);
// Size below 1: Size := 1, -3. Otherwise one byte (0 or 1); result 1.
std::int32_t BoolToValueBuffer(bool b, void* buf, std::int32_t& size);
// Size above 4 is lowered to 4 (and written back); then Size below 1:
// Size := 1, -3 (the smallest form, not 4); otherwise the low Size bytes
// of V, little-endian; result Size.
std::int32_t IntToValueBuffer(std::int32_t v, void* buf, std::int32_t& size);
// Size below 8: Size := 8, -3. Otherwise the 8 bytes of V; result 8.
std::int32_t DoubleToValueBuffer(double v, void* buf, std::int32_t& size);

// A list result (items each followed by one NUL, the whole list by one
// more) into the caller's buffer: Size below the length of List: Size :=
// the length, -3. Otherwise the Size bytes are zeroed, List is copied and
// the result is its length.
std::int32_t NulListToValueBuffer(std::string_view list, void* buf, std::int32_t& size);

// The Size bytes as text, trimmed at both ends of blanks and control
// characters (a counted terminator included); '' for a Size of 0 or less.
std::string ValueBufferToString(const void* buf, std::int32_t size);
// Size 2: the 16-bit value is not 0; Size 4: the 32-bit value; any other
// Size of 1 or more: the first byte. False for a Size below 1 (nothing is
// read).
bool ValueBufferToBool(const void* buf, std::int32_t size);
// The first min(Size, 4) bytes as an unsigned little-endian number (so a
// negative number needs 4 bytes); 0 for a Size of 0 or less.
std::int32_t ValueBufferToInt(const void* buf, std::int32_t size);
// Size below 8: -3.0; otherwise the 8 bytes as a double.
double ValueBufferToDouble(const void* buf, std::int32_t size);

// Date helpers for 8-byte values: -3 when Size is below 8 (nothing else
// happens, except that the decoders clear their outputs first), else 0. An
// invalid date or time writes 0.0.
std::int32_t EncodeDateToValueBuffer(void* buf, std::int32_t size, std::int32_t year,
                                     std::int32_t month, std::int32_t day);
std::int32_t EncodeTimeToValueBuffer(void* buf, std::int32_t size, std::int32_t hour,
                                     std::int32_t minute, std::int32_t second,
                                     std::int32_t millisecond);
std::int32_t DecodeDateFromValueBuffer(const void* buf, std::int32_t size, std::int32_t& year,
                                       std::int32_t& month, std::int32_t& day);
std::int32_t DecodeTimeFromValueBuffer(const void* buf, std::int32_t size, std::int32_t& hour,
                                       std::int32_t& minute, std::int32_t& second,
                                       std::int32_t& millisecond);

// ---------------------------------------------------------------------------
// Record fields (core/RecordField.h) as values

// Whether a field of Kind travels as a value: a Boolean or Bits field as a
// Boolean, a Byte, Enum, Word, LongInt or LongWord as an integer, a Text
// as its characters, a Schedule as its bytes.
bool IsValueBufferKind(TFieldKind kind);

// The value of field F of Record in the buffer, as IsValueBufferKind says
// (a Boolean or Bits field negated when F is): the result of the buffer
// writer; a Schedule needs the whole record (Size below it: Size := its
// size, -3). E_FAILURE for a kind that does not travel.
std::int32_t FieldToValueBuffer(const void* record, const TRecordField& f, void* buf,
                                std::int32_t& size);

// Stores the buffer's value in field F of Record: a Boolean or Bits field
// takes ValueBufferToBool, a number the low bytes of ValueBufferToInt, a
// Text ValueBufferToString cut to its capacity, a Schedule the first Size
// bytes (at most its size). S_OK; E_FAILURE, the record unchanged, for a
// kind that does not travel.
std::int32_t ValueBufferToField(void* record, const TRecordField& f, const void* buf,
                                std::int32_t size);

}  // namespace corvane
