// The system object of mailadm: display and modify of system variables.
#include "cli/CommandHandlers.h"
#include "cli/MailAdm.h"
#include "cli/MailAdmSession.h"
#include "platform/rtl/Exception.h"

namespace corvane {

void SystemCommand(TMailAdm& program, TProcessItem verb, std::int32_t firstParam) {
    TMailAdmSession* server = program.Session();
    if (!server) return;
    if (verb == piDisplay) {
        TPropertyReader reader;
        // A variable that cannot be read is a failed command, not a value.
        reader.Get = [server](std::string_view name) {
            std::int32_t code = 0;
            std::string value = server->GetProperty(name, &code);
            if (code < 0) throw Exception("Property " + std::string(name) + " could not be read.");
            return value;
        };
        reader.GetAll = [server](std::string_view mask) { return server->GetProperties(mask); };
        WritePropertyLines(program, firstParam, reader);
        return;
    }
    if (verb != piModify) return;
    // The whole record as it was, so that a refused command leaves no half
    // of its changes behind for a later save (the interface saves changed
    // settings when it stops).
    const std::string before = server->GetProperty("C_Backup");
    // Once a pair is refused the rest are not set and nothing is saved.
    const bool accepted = SetParameters(
        program, firstParam,
        [server](const std::string& name, const std::string& value) {
            return server->SetProperty(name, value);
        },
        true);
    if (accepted && server->Save()) {
        program.WriteResult("Settings updated.", false);
        return;
    }
    if (!accepted) server->DiscardChanges(before);
    program.WriteResult("Settings save problem.", false);
    program.ExitCode = kExitFailed;
}

}  // namespace corvane
