// For the tools that end with std::_Exit (the engine and the program live until the process ends):
// _Exit skips LeakSanitizer's check at exit, so an address-sanitized build runs it here first.
#pragma once

#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define MOODLOOM_TOOL_ADDRESS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MOODLOOM_TOOL_ADDRESS_SANITIZED 1
#endif
#endif

#if defined(MOODLOOM_TOOL_ADDRESS_SANITIZED)
#include <sanitizer/lsan_interface.h>
#endif

// What the program still holds is reachable from here, so only real leaks are reported.
[[noreturn]] inline void exitCheckingLeaks(int status)
{
#if defined(MOODLOOM_TOOL_ADDRESS_SANITIZED)
    __lsan_do_leak_check();
#endif
    std::_Exit(status);
}
