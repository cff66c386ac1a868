#pragma once
// Interrupts sent to a child process the way a user or the system sends them: SIGINT or
// SIGTERM on Linux; on Windows Ctrl+C or Ctrl+Break on the console the child shares
// with this program, in a process group of its own so that only the child gets them.

#include <QString>

class QProcess;

namespace velt::test {

enum class Interrupt {
    Keyboard,  // SIGINT; Ctrl+C
    Stop,      // SIGTERM; Ctrl+Break
};

// The interrupt as the platform names it, for test traces.
QString interrupt_name(Interrupt kind);

// Sets `process` up, before it starts, to receive interrupts alone.
void prepare_for_interrupts(QProcess& process);

// The interrupt that ends a child in order: SIGTERM; Ctrl+Break, or Ctrl+C under Wine,
// which has no Ctrl+Break for a process group.
Interrupt stop_interrupt();

// Sends `kind` to the running `process`; false with `error` when the platform refused.
bool send_interrupt(const QProcess& process, Interrupt kind, QString* error);

}  // namespace velt::test
