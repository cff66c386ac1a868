#include "util/Platform.h"

#include <QFile>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#include <winsock2.h>
#include <windows.h>
// clang-format off: these need windows.h first
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <vector>
#else
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace velt::platform {

namespace {
std::atomic<int> g_interrupts{0};

#ifdef _WIN32
// The current user's SID as text, empty when the process token cannot tell.
std::wstring current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    std::wstring text;
    LPWSTR sid = nullptr;
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
        text = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

// Replaces the access list of `path` by one entry, full access for the current user, and
// protects it from what the folder would pass on.
bool restrict_to_owner(const QString& path, QString* error) {
    const std::wstring sid = current_user_sid();
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    BOOL present = FALSE, defaulted = FALSE;
    const std::wstring sddl = L"D:P(A;;FA;;;" + sid + L")";
    bool done = !sid.empty() &&
                ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr) &&
                GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) && present;
    if (done) {
        std::wstring native = path.toStdWString();
        done = SetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT,
                                     DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                     nullptr, dacl, nullptr) == ERROR_SUCCESS;
    }
    if (descriptor) LocalFree(descriptor);
    if (!done && error) *error = QStringLiteral("Cannot set permissions of %1").arg(path);
    return done;
}
#endif

#ifndef _WIN32
QString errno_text(const QString& what, const QString& path) {
    return QStringLiteral("%1 %2: %3").arg(what, path, QString::fromLocal8Bit(std::strerror(errno)));
}

// Writes all of `data` to `fd`, forces it to disk and closes `fd` in every case.
bool write_sync_close(int fd, const QByteArray& data, const QString& path, QString* error) {
    const char* p = data.constData();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            if (error) *error = errno_text(QStringLiteral("Cannot write"), path);
            ::close(fd);
            return false;
        }
        p += n;
        left -= n;
    }
    if (::fsync(fd) != 0) {
        if (error) *error = errno_text(QStringLiteral("Cannot flush"), path);
        ::close(fd);
        return false;
    }
    if (::close(fd) != 0) {
        if (error) *error = errno_text(QStringLiteral("Cannot write"), path);
        return false;
    }
    return true;
}
#endif
}  // namespace

bool write_exclusive_file(const QString& path, const QByteArray& data, bool owner_only, bool* created,
                          bool* already_exists, QString* error) {
    *created = false;
    *already_exists = false;
#ifdef _WIN32
    QFile file(path);
    // NewOnly is CREATE_NEW: an existing file or link is never opened.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        *already_exists = QFile::exists(path);
        if (error) *error = QStringLiteral("Cannot create %1: %2").arg(path, file.errorString());
        return false;
    }
    *created = true;
    // The owner-only list is in place before the file holds anything.
    if (owner_only && !restrict_to_owner(path, error)) return false;
    if (file.write(data) != data.size() || !file.flush() ||
        !FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file.handle())))) {
        if (error) *error = QStringLiteral("Cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.close();
    return true;
#else
    // O_EXCL fails on any existing name, a symbolic link included, so nothing is followed.
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                          owner_only ? 0600 : 0666);
    if (fd < 0) {
        *already_exists = errno == EEXIST;
        if (error) *error = errno_text(QStringLiteral("Cannot create"), path);
        return false;
    }
    *created = true;
    // The umask may have taken bits away; owner read and write are needed, nothing else is wanted.
    if (owner_only && ::fchmod(fd, 0600) != 0) {
        if (error) *error = errno_text(QStringLiteral("Cannot set permissions of"), path);
        ::close(fd);
        return false;
    }
    return write_sync_close(fd, data, path, error);
#endif
}

bool sync_directory(const QString& directory, QString* error) {
#ifdef _WIN32
    // MoveFileEx with MOVEFILE_WRITE_THROUGH returns once the rename is on disk.
    Q_UNUSED(directory);
    Q_UNUSED(error);
    return true;
#else
    const int fd = ::open(QFile::encodeName(directory).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = errno_text(QStringLiteral("Cannot open directory"), directory);
        return false;
    }
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
    if (!synced && error) *error = errno_text(QStringLiteral("Cannot flush directory"), directory);
    ::close(fd);
    return synced;
#endif
}

bool replace_file(const QString& source, const QString& target, QString* error) {
#ifdef _WIN32
    if (!MoveFileExW(reinterpret_cast<LPCWSTR>(source.utf16()), reinterpret_cast<LPCWSTR>(target.utf16()),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        if (error) *error = QStringLiteral("Cannot replace %1").arg(target);
        return false;
    }
    return true;
#else
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0) {
        if (error) *error = errno_text(QStringLiteral("Cannot replace"), target);
        return false;
    }
    return true;
#endif
}

int file_mode(const QString& path) {
#ifdef _WIN32
    Q_UNUSED(path);
    return -1;
#else
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return -1;
    return static_cast<int>(st.st_mode & 07777);
#endif
}

bool is_owner_only(const QString& path) {
#ifdef _WIN32
    const std::wstring user = current_user_sid();
    std::wstring native = path.toStdWString();
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (user.empty() || GetNamedSecurityInfoW(native.data(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
        return false;
    }
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    bool owner_only = dacl && GetSecurityDescriptorControl(descriptor, &control, &revision) &&
                      (control & SE_DACL_PROTECTED) && dacl->AceCount > 0;
    for (DWORD i = 0; owner_only && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        owner_only = GetAce(dacl, i, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE;
        if (!owner_only) break;
        LPWSTR sid = nullptr;
        owner_only = ConvertSidToStringSidW(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, &sid) && user == sid;
        if (sid) LocalFree(sid);
    }
    LocalFree(descriptor);
    return owner_only;
#else
    const int mode = file_mode(path);
    return mode >= 0 && (mode & 0777) == 0600;
#endif
}

namespace {
#ifdef _WIN32
// The console runs this on a thread of its own, once per event; the C runtime's
// SIGINT emulation would reset itself after the first Ctrl+C.
BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
        g_interrupts.fetch_add(1, std::memory_order_relaxed);
        return TRUE;
    case CTRL_CLOSE_EVENT:
        g_interrupts.fetch_add(1, std::memory_order_relaxed);
        // The process ends as soon as this returns; holding on gives the window
        // its orderly close (the program exits from main meanwhile, or the system
        // ends it after its own time limit).
        Sleep(10000);
        return TRUE;
    default:
        return FALSE;
    }
}
#else
extern "C" void on_interrupt(int) {
    g_interrupts.fetch_add(1, std::memory_order_relaxed);
}
#endif
}  // namespace

void install_interrupt_signal(bool with_terminate) {
#ifdef _WIN32
    // The console handler covers closing and Ctrl+Break already.
    Q_UNUSED(with_terminate);
    // A process started in a group of its own (CREATE_NEW_PROCESS_GROUP) begins with
    // Ctrl+C ignored, and passes that on to its children; we want it.
    SetConsoleCtrlHandler(nullptr, FALSE);
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    if (with_terminate) ::sigaction(SIGTERM, &sa, nullptr);
    // A parent may have started us with them blocked; one sent meanwhile is
    // pending and arrives here now, in the handler.
    sigset_t wanted;
    sigemptyset(&wanted);
    sigaddset(&wanted, SIGINT);
    if (with_terminate) sigaddset(&wanted, SIGTERM);
    ::sigprocmask(SIG_UNBLOCK, &wanted, nullptr);
#endif
}

int take_interrupt_requests() { return g_interrupts.exchange(0, std::memory_order_relaxed); }

void prepare_runtime() {
#ifdef _WIN32
    // Whatever the environment says: read once, at the first match in the process.
    qputenv("QT_ENABLE_REGEXP_JIT", "0");
#endif
}

void name_current_thread(const char* name) {
#ifdef _WIN32
    // Looked up rather than linked: older Windows versions lack it, and mingw's headers do not declare it.
    using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
    const auto set_description = reinterpret_cast<SetDescription>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
    if (set_description) set_description(GetCurrentThread(), QString::fromUtf8(name).toStdWString().c_str());
#else
    pthread_setname_np(pthread_self(), name);
#endif
}

bool stderr_is_terminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return ::isatty(STDERR_FILENO) == 1;
#endif
}

}  // namespace velt::platform

namespace velt::platform {

QString socket_error_text(int code) {
#ifdef _WIN32
    switch (code) {
        case WSAECONNREFUSED: return QStringLiteral("connection refused");
        case WSAETIMEDOUT: return QStringLiteral("no answer (timed out)");
        case WSAEHOSTUNREACH: return QStringLiteral("host unreachable");
        case WSAENETUNREACH: return QStringLiteral("network unreachable");
        case WSAECONNRESET: return QStringLiteral("connection reset");
        default: return QStringLiteral("socket error %1").arg(code);
    }
#else
    switch (code) {
        case ECONNREFUSED: return QStringLiteral("connection refused");
        case ETIMEDOUT: return QStringLiteral("no answer (timed out)");
        case EHOSTUNREACH: return QStringLiteral("host unreachable");
        case ENETUNREACH: return QStringLiteral("network unreachable");
        case ECONNRESET: return QStringLiteral("connection reset");
        default: {
            QString text = QString::fromLocal8Bit(std::strerror(code));
            if (!text.isEmpty()) text[0] = text[0].toLower();
            return text;
        }
    }
#endif
}

}  // namespace velt::platform
