#pragma once
// The few places where Linux and Windows differ: file modes, atomic replace, interrupts.

#include <QByteArray>
#include <QString>

#include <functional>

namespace velt::platform {

// Creates `path`, which must not exist yet (an existing file or link is never
// opened), readable and writable by its owner only when `owner_only` (else as the
// umask allows), writes `data`, forces it to
// disk and closes it. `created` tells whether the file now exists and is ours to
// remove. False with an error text on failure; `already_exists` then says whether
// the name was taken.
bool write_exclusive_file(const QString& path, const QByteArray& data, bool owner_only, bool* created,
                          bool* already_exists,
                          QString* error);

// Forces the entries of `directory` (a rename into it) to disk where the platform
// needs that; file systems that cannot sync a directory count as done.
bool sync_directory(const QString& directory, QString* error);

// Atomically replaces `target` by `source`.
bool replace_file(const QString& source, const QString& target, QString* error);

// Permission bits of a file (Unix modes); -1 where the platform has none.
int file_mode(const QString& path);

// Whether only the current user may read and write `path`: mode 0600 on Unix; on Windows
// a protected access list (nothing inherited) that allows the current user alone.
bool is_owner_only(const QString& path);

// Records every interrupt and nothing else: SIGINT (and SIGTERM when asked), or on
// Windows the console's Ctrl+C, Ctrl+Break and close events.
void install_interrupt_signal(bool with_terminate = false);
// Returns and clears the number of interrupts recorded since the last call.
int take_interrupt_requests();

// A socket's error number in a user's words: "connection refused", "no answer
// (timed out)"; the system's text for the rest. (Windows numbers its socket errors
// apart from errno.)
QString socket_error_text(int code);

// Whether a connect made without blocking ends with its cause where libmosquitto's
// loop sees it. Windows reports a failed connect only in select's exception set,
// which the library does not watch (Wine turns it into a closed connection), so
// there every attempt connects blocking and "connection refused" stays the reason.
#ifdef _WIN32
inline constexpr bool async_connect_reports_cause = false;
#else
inline constexpr bool async_connect_reports_cause = true;
#endif

// Whether standard error goes to a terminal (a person watches it).
bool stderr_is_terminal();

// Called first in every program, before anything matches a regular expression. On Windows
// it keeps Qt's regular expressions off their JIT: Qt keeps the JIT's stack in a
// thread_local, and mingw's runtime destroys a thread's thread_locals after freeing their
// storage, so every thread that ended after such a match damaged the heap. Nothing on Linux.
void prepare_runtime();

// Names the calling thread for debuggers and process lists (at most 15 characters on Linux).
void name_current_thread(const char* name);

}  // namespace velt::platform
