// Run-time settings of the test programs of the sanitizer builds, compiled in
// so that a run by ctest and a run by hand check the same way. Settings in
// ASAN_OPTIONS, UBSAN_OPTIONS, LSAN_OPTIONS or TSAN_OPTIONS still override
// these. The sanitizer runtime looks the functions up by name; a build with
// the other sanitizer simply never calls them.

#ifndef MIVRA_SANITIZER_DIR
#error "MIVRA_SANITIZER_DIR names the folder of the suppression files"
#endif
#ifndef MIVRA_ASAN_OPTIONS
#error "MIVRA_ASAN_OPTIONS holds the program's own AddressSanitizer settings"
#endif

#define MIVRA_SANITIZER_EXPORT extern "C" __attribute__((visibility("default"), used))

MIVRA_SANITIZER_EXPORT const char* __asan_default_options() {
    return MIVRA_ASAN_OPTIONS ":check_initialization_order=1:strict_init_order=1";
}

MIVRA_SANITIZER_EXPORT const char* __lsan_default_options() {
    return "suppressions=" MIVRA_SANITIZER_DIR "/lsan.supp:print_suppressions=0";
}

MIVRA_SANITIZER_EXPORT const char* __ubsan_default_options() { return "print_stacktrace=1:halt_on_error=1"; }

MIVRA_SANITIZER_EXPORT const char* __tsan_default_options() {
    return "halt_on_error=1:second_deadlock_stack=1:suppressions=" MIVRA_SANITIZER_DIR
           "/tsan.supp:print_suppressions=0";
}
