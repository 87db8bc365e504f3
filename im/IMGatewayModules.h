// The host side of the gateway modules (im/GatewayModuleAPI.h): the table
// of modules loaded for the IM services of imservices.dat, loading a
// library from the installation and starting it with its parameter line,
// handing stanzas of local users to a module, the callback through which
// modules deliver stanzas and ask for data, and unloading them all when the
// IM service stops.
//
// A service name is tried once: a library that cannot be loaded or
// started keeps its table entry, unloaded, so that a later load of the
// same name fails without a new attempt until UnloadIMModules empties the
// table.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "im/GatewayModuleAPI.h"

namespace corvane {

struct TIMConnection;

// Loads the library Module for the service Name (its section name in
// imservices.dat) and starts it with the parameter line built from Params
// and DisplayName (the entry's "name"). Module is resolved against the
// installation folder and must stay inside it: an absolute path elsewhere
// or a ".." segment is refused and logged. False when the name is taken
// already or the library could not be loaded or started.
bool LoadIMModule(std::string_view name, std::string_view module, std::string_view params,
                  std::string_view displayName);
// Calls every loaded module's ModuleDone, unloads the libraries and
// empties the table.
void UnloadIMModules();
// The index of the entry of Name (ignoring case), loaded or not; -1 when
// none.
std::int32_t FindIMModule(std::string_view name);
// Whether the entry of Name holds a loaded library.
bool IsIMModuleLoaded(std::string_view name);
// Hands Stanza of the local user JID (from Connection, which may be
// nullptr) to the module of ServiceName; true when the module accepted it.
bool SendToIMModule(std::string_view serviceName, std::string_view jid, TIMConnection* connection,
                    std::string_view stanza, std::uint8_t flag);
// SendToIMModule for the module serving Domain, flag 0.
bool SendToGatewayModule(std::string_view domain, std::string_view stanza, std::string_view jid,
                         TIMConnection* connection = nullptr);
// Tells every loaded module that the connection's session ended: its
// presence (now unavailable), with the session's full JID.
void SendLogoutToIMModules(TIMConnection& connection);

// The parameter line ModuleInit receives: "desc=" and the encoded
// description, the server's settings as "&name=value" pairs, then "&" and
// Params as they stand. ModulePath is the folder of the library file.
std::string BuildIMModuleParams(std::string_view description, std::string_view modulePath,
                                std::string_view params);
// The callback every module receives.
extern "C" intptr_t IMModuleCallback(const char* module, const char* jid, uint8_t* reply,
                                     const char* data, TIMModuleCommand command);
// The host's thread-support table that ModuleSetTM receives a copy of.
const TIMThreadSupport& IMThreadSupportTable();

}  // namespace corvane
