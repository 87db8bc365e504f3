// The outcome of processing one message: why it was refused, if it was,
// and the SMTP reply (or custom text) to give.
//
// ProcessIncomingMessage fills it (the caller zeroes it first); a refused
// message from the queue is bounced with it, and the SMTP session answers
// with Reply.
#pragma once

#include "core/DataModel.h"
#include "platform/rtl/ShortString.h"

namespace corvane {

struct TProcessMessage {
    TDeliveryErr Err = deNone;
    ShortString<255> Reply;
};

}  // namespace corvane
