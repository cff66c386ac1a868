#include "support/ProcessInterrupt.h"

#include "support/Wine.h"

#include <QProcess>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#endif

namespace velt::test {

QString interrupt_name(Interrupt kind) {
#ifdef _WIN32
    return kind == Interrupt::Keyboard ? QStringLiteral("Ctrl+C") : QStringLiteral("Ctrl+Break");
#else
    return kind == Interrupt::Keyboard ? QStringLiteral("SIGINT") : QStringLiteral("SIGTERM");
#endif
}

Interrupt stop_interrupt() { return under_wine() ? Interrupt::Keyboard : Interrupt::Stop; }

void prepare_for_interrupts(QProcess& process) {
#ifdef _WIN32
    // Console events reach only processes on the sender's console. A test program
    // started without one (or, under Wine, with a stand-in that cannot pass events)
    // gets a console of its own; the child shares it (QProcess would give a
    // windowless child a console apart) in a group of its own, so an event sent to
    // that group leaves this program alone.
    if (!GetConsoleWindow()) {
        FreeConsole();
        AllocConsole();
    }
    process.setCreateProcessArgumentsModifier([](QProcess::CreateProcessArguments* arguments) {
        arguments->flags &= ~static_cast<DWORD>(CREATE_NO_WINDOW);
        arguments->flags |= CREATE_NEW_PROCESS_GROUP;
    });
#else
    Q_UNUSED(process);
#endif
}

bool send_interrupt(const QProcess& process, Interrupt kind, QString* error) {
#ifdef _WIN32
    // The group of a process started with CREATE_NEW_PROCESS_GROUP bears its id.
    const DWORD event = kind == Interrupt::Keyboard ? CTRL_C_EVENT : CTRL_BREAK_EVENT;
    if (GenerateConsoleCtrlEvent(event, static_cast<DWORD>(process.processId()))) return true;
    if (error) *error = QStringLiteral("GenerateConsoleCtrlEvent: error %1").arg(GetLastError());
    return false;
#else
    if (::kill(static_cast<pid_t>(process.processId()), kind == Interrupt::Keyboard ? SIGINT : SIGTERM) == 0) {
        return true;
    }
    if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}

}  // namespace velt::test
