# Compiling for the web page with Emscripten (Debian: emscripten), through
# the toolchain file that Emscripten ships. Its root comes from
# $EMSCRIPTEN_ROOT, else from `em-config EMSCRIPTEN_ROOT`, else Debian's
# /usr/share/emscripten.
if(DEFINED ENV{EMSCRIPTEN_ROOT})
  set(TH02_EMSCRIPTEN_ROOT "$ENV{EMSCRIPTEN_ROOT}")
else()
  execute_process(COMMAND em-config EMSCRIPTEN_ROOT
                  OUTPUT_VARIABLE TH02_EMSCRIPTEN_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE em_config_status ERROR_QUIET)
  if(NOT em_config_status EQUAL 0 OR NOT TH02_EMSCRIPTEN_ROOT)
    set(TH02_EMSCRIPTEN_ROOT /usr/share/emscripten)
  endif()
endif()
include("${TH02_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake")
