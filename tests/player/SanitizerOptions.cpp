// Sanitizer settings of the player's tests: memory errors are checked, leaks are not.
#if defined(__SANITIZE_ADDRESS__)
// The X, D-Bus, GL and SDL libraries the player runs on keep allocations until exit and unload modules
// whose allocations the leak checker can then no longer attribute or suppress; it would report them all.
extern "C" const char* __asan_default_options() {
    return "detect_leaks=0";
}
#endif
