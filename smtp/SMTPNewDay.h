// The SMTP service's once-a-day maintenance: a thread started by the
// housekeeping pass on its first pass after midnight, which runs the day's
// work once and ends.
#pragma once

namespace corvane {

// Starts the day's maintenance thread (it frees itself when done). False,
// and nothing started, while an earlier maintenance thread still runs.
bool StartSMTPNewDayThread();

}  // namespace corvane
