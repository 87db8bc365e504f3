// The host of extension libraries (handlers of kind apISAPI and
// apFastISAPI; the interface is web/ISAPIExtension.h): loading and keeping
// the libraries, the four callbacks an extension calls for one request,
// the response head it asks for, and terminating the extensions at
// shutdown.
//
// A library is loaded by its absolute path (a relative one below the
// program's folder); the process's current folder is never changed. A
// connection handle an extension passes back is checked against the
// connections that are live, so a stale or made-up handle fails with 1413
// instead of being followed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os/OSLayer.h"
#include "web/ISAPIExtension.h"

namespace corvane {

class TCustomWinSocket;

// One loaded extension.
class TISAPIModule {
  public:
    TLibHandle Handle = nullptr;  // null when the library is not usable
    std::string LibName;          // the handler's library text (its first ';' part)
    THttpExtensionProc HttpExtensionProc = nullptr;
    TGetExtensionVersion GetExtensionVersion = nullptr;
    TTerminateExtension TerminateExtension = nullptr;
    std::int32_t Spare1 = 0;
    std::int32_t Spare2 = 0;
};

// An owning list of modules.
class TISAPIModules {
  public:
    std::vector<std::unique_ptr<TISAPIModule>> Items;
};

// The process-wide module list (created by InitISAPI, emptied by
// DoneISAPI).
TISAPIModules& ISAPIModules();
void InitISAPI();
// The first module of ISAPIModules() whose LibName is LibText's first
// ';'-part; null when none.
TISAPIModule* FindISAPIModule(std::string_view libText);
// Calls every module's TerminateExtension (when exported) with 0.
void TerminateISAPI();
// Frees every module object (the libraries stay loaded).
void DoneISAPI();

// One request as the callbacks see it. Whoever creates it fills the
// fields before HttpExtensionProc runs; the handle is registered while the
// object lives.
class TISAPIConnection {
  public:
    TISAPIConnection();
    ~TISAPIConnection();
    TISAPIConnection(const TISAPIConnection&) = delete;
    TISAPIConnection& operator=(const TISAPIConnection&) = delete;

    // The request's variables: entries of NUL, name, '=' and value.
    const std::string* Environment = nullptr;
    TCustomWinSocket* ClientSocket = nullptr;
    std::string HTTPVersion;  // as in the request line, "HTTP/1.1"
    std::string DocumentRoot;
    std::int32_t ResponseStatus = 0;
    std::int64_t BytesSent = 0;
    bool ResponseStarted = false;
    bool HasContentLength = false;
    bool Chunked = false;
    int BodyFd = -1;  // the request body, read by ReadClient
    bool CheckFirstWrite = false;
    bool FirstWriteMatched = false;
    const std::string* ExpectedPrefix = nullptr;
    std::string SentHead;  // the head sent by support request 1016
};

// The environment block of Part form (NUL before each name) from a block
// of entries each ended by NUL.
std::string ISAPIEnvironmentBlock(std::string_view cgiEnvironment);

// The four callbacks given to extensions.
extern "C" {
int32_t ISAPIGetServerVariable(HCONN conn, const char* name, void* buffer, uint32_t* size);
int32_t ISAPIWriteClient(HCONN conn, const void* buffer, uint32_t* bytes, uint32_t reserved);
int32_t ISAPIReadClient(HCONN conn, void* buffer, uint32_t* size);
int32_t ISAPIServerSupportFunction(HCONN conn, uint32_t request, void* buffer, uint32_t* size,
                                   uint32_t* dataType);
}

// "Server: Corvane/10.0.3" CR LF "Date: " the RFC 822 date in GMT CR LF.
std::string ServerHeaderLines();

}  // namespace corvane
