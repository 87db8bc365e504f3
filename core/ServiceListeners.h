// The listeners of the services: one configured listener per service (the
// template) is expanded into as many listeners as the bind settings ask
// for, each a copy of the template on its own address and port, with a TLS
// context of its own where a binding names a certificate.
//
// The addresses come from, in order: the bind-address list setting
// (C_System_Services_BindIPAddress, ';'-separated; "*" when empty), the
// service's lines of servicebind.dat, and the IPv6 binding (the
// "IPv6_Bind=" text of bind.dat, else "ipv6" when IPv6 is switched on). A
// group reference "[name]" stands for the addresses that are members of
// that pattern group. A second port adds a listener on that port for every
// address without a port of its own.
//
// servicebind.dat (configuration folder): lines
//   service;address;port;certificate;verify;ca
// (comments removed, empty lines skipped, missing trailing fields empty).
// The service is compared exactly ("SMTP", "SMTPSSL", "POP3", "IMAPSSL",
// ...). Address: an IPv4 or IPv6 literal, "*" (all addresses), "ipv6" (all
// IPv6 addresses), a path with '/' (a Unix-domain socket),
// "255.255.255.255" (no listener) or "[group]". Port: empty or 0 is the
// service's port. Certificate: a PEM file with key and chain (relative to
// the configuration folder); empty uses the default context. Verify: a
// number other than 0 asks for client certificates, checked against ca (a
// CA folder or file; empty: ca.pem and _certs/ of the configuration
// folder).
//
// All listeners of the process are kept in one list; each extra listener's
// ListenerOwner is its service's template, the template's is null.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/DataModel.h"
#include "net/socket/ServerSocket.h"
#include "net/tls/SSLUseUnit.h"
#include "platform/rtl/Hook.h"

namespace corvane {

// The member lines of a pattern group (the name in square brackets) as the
// rules code reads them from groups.dat; installed with the pattern groups
// (InstallPatternGroupHooks). Without it a group reference binds nothing.
using TPatternGroupMembersHook = THook<std::vector<std::string>(std::string_view group)>;
TPatternGroupMembersHook& PatternGroupMembersHook();

// Opens the listeners of one service: Template for the first binding, new
// copies of it (thread cache size, OnGetThread, BackLog, MaxConnections,
// socket type) for the others. A listener that cannot bind or listen is
// logged ("Bind/Listen" with the address, port and system error) and left
// closed in the list. A process in the foreground (not DaemonMode) also
// writes one line per listener to standard error: "<program>: <service>
// listening on <address> port <port> (plain|TLS)", or "cannot listen on"
// with the system's reason. True when at least one listener opened. Close
// an active Template first. Holds tlStandard.
bool CreateServiceListeners(TServerSocket& tmpl, std::uint16_t defaultPort,
                            std::uint16_t secondPort, std::string_view serviceName);

// Whether ServiceName names a listener that speaks TLS from the first byte:
// the identifiers of such listeners end in "SSL" ("SMTPSSL", "IMAPSSL").
bool IsTLSServiceName(std::string_view serviceName);

// Tells the operator that a service runs without TLS because
// CertificateFile gave it no usable certificate: an error line of the log
// (which a process in the foreground echoes to standard error),
// "<service>: no usable TLS certificate in <file>: <withheld>", where
// Withheld says what clients are not offered because of it.
void ReportServiceWithoutTLS(std::string_view serviceName, std::string_view certificateFile,
                             std::string_view withheld);

// A service's listener template: its thread cache, its connection limit,
// the back log of the settings, and OnGetThread making each session's
// thread.
std::unique_ptr<TServerSocket> MakeServiceListener(std::int32_t threadCache,
                                                   std::int32_t maxConnections,
                                                   TGetThreadEvent onGetThread);

// The TLS contexts of a service: Server from the configuration folder's
// cert.pem (and cert.dat), else nullptr with ReportServiceWithoutTLS(
// ServiceName, ..., Withheld); without any cert.pem, instead, one line of
// LogKind (and of standard error in the foreground), "<service>: no
// certificate <file> (TLS off): <withheld>", and no error. Client, for
// connections the service makes, with the verifications of ca.pem, _certs/
// and secure.dat (nullptr when it cannot be made). True when Server was
// loaded.
bool LoadServiceTLSContexts(std::string_view serviceName, std::string_view withheld,
                            SSL_CTX*& server, SSL_CTX*& client, TLogType logKind = ltMaintenance);
// Frees what LoadServiceTLSContexts made and sets both to nullptr.
void FreeServiceTLSContexts(SSL_CTX*& server, SSL_CTX*& client);

// Appends ";" + address|port|certificate|verify|ca for every line of
// servicebind.dat whose service field is ServiceName; Certificate receives
// the certificate field of the last such line (unchanged when none).
void ReadServiceBindings(std::string_view serviceName, std::string& bindings,
                         std::string& certificate);

// Takes out of the list every listener (only those of Owner, when
// OnlyOwner: Owner itself and the listeners whose ListenerOwner is Owner);
// extra listeners are closed and freed, a template is left as it is (its
// service owns it).
void CloseServiceListeners(bool onlyOwner, TServerSocket* owner);

// The connections of Owner and of its extra listeners. Holds tlStandard.
std::int32_t GetServiceConnectionCount(TServerSocket* owner);

// Puts Listener into the list unless it is there; a template gets a null
// ListenerOwner.
void AddListener(TServerSocket* listener, bool isTemplate);

// The number of listeners in the list.
std::int32_t ServiceListenerCount();

// Runs Fn for each listener of the list, in order, while the list cannot
// change (no listener is freed meanwhile). Fn must not close listeners.
void ForEachServiceListener(const std::function<void(TServerSocket& listener)>& fn);

// Ends the accepted connection whose descriptor is Handle, when one of the
// listeners holds it: the socket is shut down in both directions, and its
// session thread closes it. Unlike closing the number outright, this can
// never hit a descriptor that a later connection has taken. False when no
// listener has such a connection.
bool ShutdownServiceConnection(std::int32_t handle);

// Sets the local Address that Socket binds to before connecting: the
// outgoing bind address of bind.dat when set, else the first item of the
// bind-address list setting ("*" or a group reference there: none).
void SetOutgoingBindAddress(TCustomWinSocket& socket);

}  // namespace corvane
