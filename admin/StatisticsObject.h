// TStatisticsObject (ProgIDs CorvaneServer.StatisticsObject and
// CorvaneServer.ServiceObject): asks whether a service runs, starts and
// stops it, reads and resets the traffic figures of the running service
// and lists its sessions. The running service is reached through its pipe;
// nothing here starts a service in this process.
//
// A service is named by its protocol word (SMTP, POP3, IMAP, IM, GW,
// Control, FTP, Tunnels, WebMail, SIP, SIPCall, LDAP, SOCKS, any case);
// each service method remembers the service it was given in ServiceType.
// The "st_" variables read the record that the last Poll (or Reset) left
// in Stats, all zero before the first one.
//
// Bound to a remote connection, every method but getproperties is one
// remote call of the same name and Stats is not touched; getproperties
// then reads each value with one remote "GetProperty".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "admin/AutoObject.h"
#include "net/pipe/PipeUnit.h"
#include "net/service/ServiceTable.h"

namespace corvane {

class TStatisticsObject : public TRemoteAutoObject {
  public:
    ~TStatisticsObject() override;
    // Starts the interface when it has not been, works locally, empties
    // Stats and sets ServiceType to 0.
    void Initialize() override;
    std::string_view TraceClassName() const override { return "TStatisticsObject"; }

    // The record last read by Poll or written by Reset.
    TStatistics Stats{};
    // The service named by the last service method.
    TServiceType ServiceType = TServiceType(0);

    // The service runs (its process answers) and the settings switch it on.
    bool IsRunning(std::string_view service);
    // Stats := the running service's record; false (Stats zero) when the
    // service does not run or its pipe does not answer.
    bool Poll(std::string_view service);
    // Zeroes every counter of the running service and keeps the start of
    // its counting period: true when the service took the record. Nothing
    // is sent when the service's record could not be read first.
    bool Reset(std::string_view service);
    // Asks for the service to be started (without waiting): true when the
    // request was made.
    bool Start(std::string_view service);
    // Asks for the service to be stopped and waits for it: true when it
    // stopped.
    bool Stop(std::string_view service);
    // The sessions of the service as the "sessions" XML document (History:
    // the recently ended ones); '' when the service does not answer.
    std::string GetSessions(std::string_view service, bool history);

    // A statistics variable of Stats as a value of its kind; the integer 0
    // when the read fails. Raises EAPIPropertyNotFound for a name the table
    // does not know (the dispatcher then answers 0).
    TVariant GetProperty(const TVariant& name);
    // The "st_" variables matching Mask, one "name: value" CR LF line each.
    std::string GetProperties(std::string_view mask);

    // The method table, in the order the dispatcher compares the rows.
    static constexpr auto MethodRows();

  protected:
    std::string_view RemoteProgID() const override { return "CorvaneServer.StatisticsObject"; }
    std::span<const TMethodRow> MethodTable() const override;

  private:
    // ServiceType := the service of Word.
    void SelectService(std::string_view word);
};

constexpr auto TStatisticsObject::MethodRows() {
    using T = TStatisticsObject;
    // clang-format off
    return MethodList(
        Method<&T::GetProperty>("GetProperty"),
        Method<&T::GetProperties>("GetProperties"),
        Method<&T::IsRunning>("IsRunning"),
        Method<&T::Reset>("Reset"),
        Method<&T::Poll>("Poll"),
        Method<&T::Start>("Start"),
        Method<&T::Stop>("Stop"),
        Method<&T::GetSessions>("GetSessions"));
    // clang-format on
}

}  // namespace corvane
