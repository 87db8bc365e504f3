// Message ids: the eight-character id that names a message in the logs,
// in its Received header and in message and queue file names.
//
// An id is three capital letters and five digits made from the current UTC
// time: "A" + (year + day) mod 26, "A" + (month + hour) mod 26, "A" + (day +
// minute) mod 26, then milliseconds x 100 + second as five digits (padded
// with '0' on the left, or cut to the first five when longer). When a call
// finds the same milliseconds as the call just before it, it uses one
// millisecond more, so two calls in one millisecond differ by 100 in their
// digits. Ids are unique in practice, not guaranteed: the same time a
// minute apart, or three calls in one millisecond, repeat an id. Code that
// names a file after an id therefore creates it with CreateMessageIdFile,
// which never takes a name that exists.
//
// 2010-03-04 05:06:07.890 UTC gives "MIK89007". Safe from any thread: the
// memory of the last milliseconds is one atomic value.
#pragma once

#include <string>
#include <string_view>

#include "platform/os/OSLayer.h"

namespace corvane {

// A new id from the current UTC time.
std::string MakeMessageFileName();
// A new id from the UTC time Now, with the same memory of the last
// milliseconds as MakeMessageFileName (for callers that hold the time).
std::string MakeMessageFileNameAt(const TSystemTime& now);

// Creates Folder + id + Ext, empty and exclusively (mode 0600), for a new
// id; an id whose file exists is passed over and the next one tried (for a
// bounded number of tries while the clock moves on). The file name, with
// Id set to its id; '' (Id '') when no file could be created, logged with
// the folder and the reason.
std::string CreateMessageIdFile(std::string_view folder, std::string_view ext, std::string& id);

}  // namespace corvane
