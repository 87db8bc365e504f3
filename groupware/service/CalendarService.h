// The groupware service (process "CorvaneCalendar", stCalendar): the
// process that serves the groupware calls.
//
// At its start it reads the settings, calendar.dat and the statement
// tables (calendar.xml and calendar-custom.xml of the groupware folder; a
// folder without them gets the copies installed beside the program),
// creates the session table (sessions unused for four hours are freed) and
// the reminder list, and opens its two transports:
// - the local pipe, request 4105: the request text goes to
//   DispatchGroupWareCall as a local call (the pipe admits only the
//   service's own user and root);
// - a BEEP listener on port 5229 (--beepport=N chooses another). Without a
//   usable certificate (cert.pem of the configuration folder) it listens on
//   127.0.0.1 only and offers no TLS; with one it listens where the bind
//   settings say and offers the TLS profile, which peers on other hosts
//   must start before their first call.
// A work thread wakes once a minute (--workinterval=SECONDS chooses
// another interval): it frees the expired sessions and
// runs the housekeeping pass (with its daily flag once a day) and the due
// reminders through CalendarServiceWork(). The reminders mailed are
// recorded in reminders-sent.dat of the groupware folder, so that a
// restart mails none twice.
//
// Service messages (1280): WParam 0 reloads calendar.dat and the statement
// tables, 257 closes the connection pool, 3841 creates the tables and
// their indexes, 3842 drops them and 3845 runs the schema updates; the
// last three answer 1 when every statement ran, else 0.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "net/socket/ServerSocket.h"
#include "net/tls/SSLUseUnit.h"
#include "platform/os/MessageQueue.h"
#include "platform/rtl/Component.h"
#include "platform/rtl/Hook.h"

namespace corvane {

// The idle timeout of groupware sessions, in seconds, and the most
// sessions kept.
constexpr std::int32_t kCalendarSessionIdleSeconds = 4 * 60 * 60;
constexpr std::int32_t kCalendarMaxSessions = 100000;
// The most BEEP connections served at once.
constexpr std::int32_t kCalendarMaxBEEPConnections = 1000;
// The interval of the work loop.
constexpr std::int32_t kCalendarWorkIntervalMs = 60000;

// What the work loop runs besides the session expiry, filled by the code
// that serves it: the housekeeping pass (Daily on the first pass of a day)
// and the sending of the due reminders after it.
struct TCalendarServiceWork {
    THook<void(bool daily)> TimerPass;
    THook<void()> SendDueReminders;
};
TCalendarServiceWork& CalendarServiceWork();

class TCalendarForm : public TComponent, public TMessageHandler {
  public:
    // Runs the start in order; a failed step raises, a second instance or
    // a failed privilege drop ends the process.
    explicit TCalendarForm(TComponent* owner);
    // Stops the transports and the work loop (every thread joined) and
    // removes the pid file when the start completed.
    ~TCalendarForm() override;

    // The port the BEEP listener was asked to use.
    std::uint16_t BEEPPort() const noexcept { return beepPort_; }
    // Whether the listener offers TLS (a certificate was loaded).
    bool OffersTLS() const noexcept { return serverSSLContext_ != nullptr; }

    // One pass of the work loop; Day is the day of the previous pass and
    // becomes today's.
    void WorkPass(std::int32_t& day);

  private:
    class TWorkThread;

    void LoadCalendarData();
    void CreateListener();
    bool OpenListener();
    void CloseListener();
    void HandleConfigMessage(TMessage& msg);
    void ServiceStop();

    std::uint16_t beepPort_ = 0;
    std::unique_ptr<TServerSocket> beepSocket_;
    SSL_CTX* serverSSLContext_ = nullptr;
    SSL_CTX* clientSSLContext_ = nullptr;
    std::unique_ptr<TWorkThread> work_;
    std::mutex workMutex_;
    std::atomic<bool> stopped_{false};
};

}  // namespace corvane
