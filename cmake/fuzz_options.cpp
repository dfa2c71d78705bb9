// The AddressSanitizer options of every fuzz target, as it starts, whether
// the test runs it or a developer does by hand; ASAN_OPTIONS still adds to
// them and wins.
//
// AddressSanitizer keeps up to 256 MB of freed memory out of use to catch
// late uses of it. With a run's large buffers (an SMF of 128 MiB, an RCP
// image of tens of MB) runs in a row then fill that quarantine, and the
// allocator keeps the pages the quarantine gave back: rcpconv_fuzz passes
// 512 MB within a minute and stays near 650 MB, where without a quarantine
// it stays under 60 MB. A quarantine of 64 MB (some 270 MB in all) keeps
// the limit for the program's own memory.
extern "C" const char* __asan_default_options();

extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }
