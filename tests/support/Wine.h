#pragma once
// Whether the Windows build of a test runs under Wine, which answers some Windows calls
// differently: it keeps no access lists of its own on Unix file systems (setting one
// succeeds and changes nothing; reading gives a list made from the Unix mode).

#ifdef _WIN32
#include <windows.h>
#endif

namespace velt::test {

inline bool under_wine() {
#ifdef _WIN32
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
    return false;
#endif
}

}  // namespace velt::test
