// MOODLOOM_SANITIZED is defined in a build with a sanitizer, whose runtime brings its own allocator and
// needs address space of its own: tests of the C library's heap or of memory limits skip there.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MOODLOOM_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define MOODLOOM_SANITIZED 1
#endif
#endif
