// The service command: the figures of a running service; a service that
// does not run is reported as such and fails the command.
#include <memory>

#include "admin/StatisticsObject.h"
#include "cli/CommandHandlers.h"
#include "cli/MailAdm.h"
#include "cli/MailAdmSession.h"

namespace corvane {

void ServiceCommand(TMailAdm& program, TProcessItem verb, const std::string& service,
                    std::int32_t firstParam) {
    if (verb != piDisplay) return;
    TMailAdmSession* session = program.Session();
    if (!session) return;
    std::unique_ptr<TAutoObject> object = CreateObjectByProgID("CorvaneServer.StatisticsObject");
    auto* stats = dynamic_cast<TStatisticsObject*>(object.get());
    if (!stats) return;
    stats->SetToken(session->RemoteToken());
    // The values shown are those of this one poll. A service that does not
    // run has no figures: zeros and a running time of -1 would read as
    // figures of a service that does.
    if (!stats->Poll(service)) {
        program.WriteResult("Service " + service + " is not running.", false);
        program.ExitCode = kExitFailed;
        return;
    }
    TPropertyReader reader;
    reader.Get = [stats](std::string_view name) {
        return VarToStr(stats->GetProperty(TVariant(std::string(name))));
    };
    reader.GetAll = [stats](std::string_view mask) { return stats->GetProperties(mask); };
    WritePropertyLines(program, firstParam, reader);
}

}  // namespace corvane
