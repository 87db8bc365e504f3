// The administration objects of one mailadm run: the server object, made
// when the interface starts (locally on an installation, or against a
// remote server), and freed when it stops. The command handlers reach the
// server's variables through it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace corvane {

class TAPIObject;
class TRemoteToken;
struct TTLSServerTrust;

class TMailAdmSession {
  public:
    // Starts the interface: remote mode on URL when Remote (the interface
    // of this process then runs in memory, on no installation), else
    // locally on ServerPath (when not empty) or on the installation the
    // interface finds (the program's folder, or INSTALLDIR). nullptr, with the
    // message to write in Failure, when it did not start. Credentials go
    // over plain http to another machine only with AllowPlainBasic. Trust
    // (when given) says whom an https server must prove to be; by default
    // the system's trust store vouches for the host of the URL. A remote
    // start that failed for a reason the client knows (a TLS failure, a
    // connection refused) puts it into Reason (when given).
    static std::unique_ptr<TMailAdmSession> Start(bool remote, const std::string& url,
                                                  const std::string& serverPath,
                                                  std::string& failure,
                                                  bool allowPlainBasic = false,
                                                  const TTLSServerTrust* trust = nullptr,
                                                  std::string* reason = nullptr);
    virtual ~TMailAdmSession();
    TMailAdmSession(const TMailAdmSession&) = delete;
    TMailAdmSession& operator=(const TMailAdmSession&) = delete;

    // Stops the interface: changed settings are saved and the services
    // told.
    virtual void Stop() = 0;

    // The system variable Name (a name or an id in decimal) as text.
    // Raises EAPIPropertyNotFound for a name the variable table does not
    // know. A read that fails gives "0"; Code, when given, receives the
    // interface's result code (negative on failure).
    virtual std::string GetProperty(std::string_view name, std::int32_t* code = nullptr) = 0;
    // Writes Value (as text) into the system variable Name; false when the
    // write is refused. Raises as GetProperty.
    virtual bool SetProperty(std::string_view name, std::string_view value) = 0;
    // One line per system variable whose name matches Mask: the name, ": ",
    // the value and CR LF; secrets show "*".
    virtual std::string GetProperties(std::string_view mask) = 0;
    // Saves the settings and tells the services; false when not saved.
    virtual bool Save() = 0;
    // Puts back the settings record packed in Backup (the value of
    // C_Backup read before the changes) and forgets that they were changed.
    virtual void DiscardChanges(const std::string& backup) = 0;
    // The connection to the remote server in remote mode, else nullptr.
    virtual TRemoteToken* RemoteToken() const = 0;
    // The server administration object of the run (local, or bound to the
    // remote server's twin); nullptr once stopped.
    virtual TAPIObject* Server() const = 0;

  protected:
    TMailAdmSession() = default;
};

}  // namespace corvane
