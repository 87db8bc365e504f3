#include "net/socket/CommandUnit.h"

namespace corvane {

void TThreadServerSocket::RunSession(const TServerSessionSteps& steps) {
    try {
        if (steps.Start()) {
            while (!Terminated() && steps.Connected()) {
                try {
                    steps.Command();
                } catch (const std::exception& e) {
                    steps.Report(e.what());
                    steps.Close();
                }
            }
        }
    } catch (const std::exception& e) {
        steps.Report(e.what());
        steps.Close();
    } catch (...) {
        steps.Close();
    }
    try {
        steps.End();
    } catch (const std::exception& e) {
        steps.Report(e.what());
    } catch (...) {
        // The end of a session never raises out of its thread.
    }
    SetClientData(nullptr);
}

TThreadClientSocket::TThreadClientSocket()
    : TThread(kSocketThreadStackSize), Socket(std::make_unique<TCustomWinSocket>(-1)) {}

TThreadClientSocket::~TThreadClientSocket() {
    StopThread();
}

void TThreadClientSocket::StopThread() {
    if (IsCurrentThread()) return;
    Terminate();
    if (Started() && !Finished() && Socket) Socket->Interrupt();
    WaitFor();
}

}  // namespace corvane
