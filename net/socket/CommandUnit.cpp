#include "net/socket/CommandUnit.h"

namespace corvane {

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
