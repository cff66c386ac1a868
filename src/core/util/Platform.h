#pragma once
// The few places where Linux and Windows differ: file modes, atomic replace, interrupts.

#include <QByteArray>
#include <QString>

#include <functional>

namespace velt::platform {

// Creates (truncating) `path`, owner-only from creation when asked, writes and
// flushes `data` to disk. False with an error text on failure.
bool write_new_file(const QString& path, const QByteArray& data, bool owner_only, QString* error);

// Atomically replaces `target` by `source`.
bool replace_file(const QString& source, const QString& target, QString* error);

// Permission bits of a file (Unix modes); -1 where the platform has none.
int file_mode(const QString& path);

// Records every interrupt and nothing else: SIGINT, or on Windows the console's
// Ctrl+C, Ctrl+Break and close events.
void install_interrupt_signal();
// Returns and clears the number of interrupts recorded since the last call.
int take_interrupt_requests();

}  // namespace velt::platform
