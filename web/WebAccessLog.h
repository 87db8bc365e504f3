// The access log of a site in the W3C extended log file format: a header
// block ("#Version", "#Date", "#Fields") when a file is created, then one
// line per request with the fields LOGFORMAT lists. The log name may hold
// date patterns between double quotes ("logs/web/"yyyymmdd".log"), and a
// name that ends with '/' is a folder that gets one file a day. Old log
// files of a site with DELETELOGS are removed by PurgeWebLogs, which
// touches only files whose names the site's own log name could have given.
//
// Lines are written under the global log lock, so they never interleave
// with each other or with the central log; a failure to write is swallowed.
// With LOGGINGDEBUG the request head follows the line, with the values of
// Authorization, Proxy-Authorization and Cookie masked.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvane {

// Logs one request on Site: nothing unless the site has LOGGING and a
// LOGGINGPATH and Connected is set (the client is still there). The method,
// URI and version are the words of RequestHead's first line, the status
// the second word of ResponseHead ("200" without one).
void LogWebRequest(std::int32_t site, std::string_view responseHead, std::string_view requestHead,
                   std::int64_t bytes, std::string_view clientAddress, bool connected);

// Writes one line of the compiled log format with these values into
// LogFile (the Referer and User-Agent in double quotes, from Header), with
// AppendHead the masked Header after it (an empty value is written "-");
// creates the file, its folders and
// the header block when it does not exist yet.
void WriteAccessLogLine(std::string_view logFile, std::string_view header,
                        std::string_view clientIP, bool appendHead, std::int64_t bytes,
                        std::string_view status, std::string_view version, std::string_view uri,
                        std::string_view method, std::string_view userName);

// The local time as "yyyy-mm-dd hh:nn:ss".
void GetW3CDateTime(std::string& text);

// "-" for an empty Text, else Text.
std::string DashIfEmpty(std::string_view text);

// The log file name pattern of LoggingPath: "\"yyyymmdd\".log" appended
// when it ends with '/'; made absolute below the installation folder.
std::string WebLogNamePattern(std::string_view loggingPath);
// The pattern with each double-quoted part replaced by the current time
// formatted with it.
std::string WebLogFileName(std::string_view loggingPath);
// Whether Name (a file name without folder) is one that the name part of
// Pattern gives on some day: literal text as it stands, and in place of
// each quoted part text of the length it has today, digits where today's
// text has digits and letters where it has letters.
bool MatchesWebLogName(std::string_view pattern, std::string_view name);

// Head with the values of its Authorization and Proxy-Authorization lines
// cut to their scheme and "***", and its Cookie values to "***".
std::string MaskHeadCredentials(std::string_view head);

// For each site with DELETELOGS above 0 and a LOGGINGPATH: removes the
// regular files of the log's folder (not below it) that MatchesWebLogName
// accepts and whose modification day plus DELETELOGS days is not after
// today. Links and other programs' files stay.
void PurgeWebLogs();

}  // namespace corvane
