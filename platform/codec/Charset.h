// Character-set conversion through the run-time-loaded iconv converter.
//
// The converter library is found on first use (GNU libiconv under its usual
// names, first in the library folder and then on the loader's path, else the
// C library's own iconv) and stays loaded. Conversions never raise: a missing
// library, an unknown charset or input that is not valid in its charset give
// the text back unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The folder (with a trailing '/') searched first for a converter library;
// the settings load sets it to the installation folder. Empty at start.
void SetIconvLibraryFolder(std::string_view folder);
std::string GetIconvLibraryFolder();

// True when a converter library is loaded, loading it on first use. When no
// library loads, reports "Cannot load one of libraries:
// libiconv.so/libiconv2.so/libc.so.6" through the logging hook and returns
// false; the next call tries again.
bool LoadIconv();

// Closes the converter library and forgets its entry points.
void UnloadIconv();

// The converter library's version number, 0 when it is not loaded or does not
// export one (the C library does not).
int IconvVersion();

// The name ASCII-lower-cased, with the aliases that mail clients use and
// iconv does not know replaced: gb2312, gb18030 and x-gbk by gbk, unicode by
// ucs-2le, ks_c_5601-1987 by euc-kr, 8859-1 by iso-8859-1.
std::string MapCharsetAlias(std::string_view name);

// text converted from fromCharset to toCharset (both passed through
// MapCharsetAlias). text unchanged when no converter library loads, a charset
// is unknown, or text holds a sequence that is invalid or incomplete in
// fromCharset. The output may be any length; a stateful target charset is
// returned to its initial shift state at the end.
std::string ConvertCharset(std::string_view fromCharset, std::string_view toCharset,
                           std::string_view text);

// Whether text in Charset (passed through MapCharsetAlias) can be converted
// to UTF-8: UTF-8 and US-ASCII always, any other name only when the
// converter library is loaded and knows it.
bool CanConvertCharset(std::string_view charset);

namespace charset_internal {
// Replaces the library names LoadIconv tries (each after the library folder,
// then bare); an empty list restores the built-in names. For tests.
void SetLibraryNames(std::vector<std::string> names);
}  // namespace charset_internal

}  // namespace corvane
