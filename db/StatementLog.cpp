#include "db/StatementLog.h"

#include <cstdio>

#include "platform/os/FileFolderUtils.h"
#include "platform/os/OSLayer.h"
#include "platform/os/WholeFile.h"
#include "platform/rtl/SysDateTime.h"
#include "platform/text/StringUnit.h"

namespace corvane {

TDebugStruct& DBLogDefault() {
    static TDebugStruct log;
    return log;
}

void InitDebugStruct(std::string_view fileName, TDebugStruct* log, std::uint32_t flags,
                     std::int32_t level) {
    TDebugStruct& d = log ? *log : DBLogDefault();
    d.FileName = std::string(fileName);
    d.Flags = flags;
    d.Level = level;
    if (!d.Lock) d.Lock = std::make_unique<std::recursive_mutex>();
    d.Ready = true;
    if (flags & dlfDeleteOld) {
        try {
            const std::string name = ExpandDateFormats(d.FileName, '"', 0);
            if (!name.empty()) std::remove(name.c_str());
        } catch (...) {
            // An old log that cannot be deleted is written on after.
        }
    }
}

bool AppendLogLine(std::string_view text, TDebugStruct* log, std::int32_t /*level*/,
                   std::uint32_t flags) {
    TDebugStruct& d = log ? *log : DBLogDefault();
    if (!d.Ready || !d.Lock) return false;
    if (flags == 0) flags = d.Flags;
    if (flags & dlfNothing) return false;
    bool written = false;
    try {
        const TDateTime now = Now();
        const std::string name = ExpandDateFormats(d.FileName, '"', now);
        std::lock_guard<std::recursive_mutex> guard(*d.Lock);
        if (flags & dlfStdOut) {
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fputc('\n', stdout);
            std::fflush(stdout);
        } else if (!name.empty()) {
            std::string line;
            if (flags & dlfTime) line += FormatDateTime("yyyy-mm-dd hh:nn:ss", now) + " ";
            if (flags & dlfThreadId) line += '[' + IntToStr(GetThreadNumber()) + "] ";
            std::string_view body = text;
            if (flags & dlfFirstLine) body = body.substr(0, body.find('\n'));
            line += body;
            line += "\r\n";
            written = SaveStringToFile(line, name, false, true);
        }
    } catch (...) {
        written = false;
    }
    return written;
}

}  // namespace corvane
