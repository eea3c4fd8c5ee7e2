# Hardening of every binary this build links, set here once so that it does not
# depend on the defaults of whichever binutils and GCC build the release: the
# installer runs elevated, and so do the uninstaller and the DLLs it loads.
#
# - Stack protector on every C and C++ object (the third-party libraries
#   included); the link pulls in its runtime (libssp, linked statically).
# - ASLR (with high-entropy addresses on win64) and DEP for every image;
#   terminal-server awareness for executables.
# - _FORTIFY_SOURCE=2 where the tool chain's headers implement it (mingw-w64
#   does from version 8 on; its checking functions come from libssp, which the
#   stack-protector link already brings). The test below compiles and links a
#   fortified call, so a tool chain without the support goes without it, said
#   in the configure output, instead of defining a macro that changes nothing.

set(KETRA_HARDEN_COMPILE -fstack-protector-strong)
set(KETRA_HARDEN_LINK -fstack-protector-strong -Wl,--dynamicbase,--nxcompat)
if(KETRA_ARCH STREQUAL "win64")
  list(APPEND KETRA_HARDEN_LINK -Wl,--high-entropy-va)
endif()
set(KETRA_HARDEN_EXE_LINK -Wl,--tsaware)

include(CheckCSourceCompiles)
set(CMAKE_REQUIRED_DEFINITIONS -D_FORTIFY_SOURCE=2)
set(CMAKE_REQUIRED_FLAGS "-O2 -fstack-protector-strong")
set(CMAKE_REQUIRED_LINK_OPTIONS -fstack-protector-strong -static)
check_c_source_compiles("
#include <string.h>
#if !defined(__MINGW_FORTIFY_LEVEL) || __MINGW_FORTIFY_LEVEL < 2
#error no _FORTIFY_SOURCE support in these headers
#endif
int main(int argc, char** argv) { char b[8]; memcpy(b, argv[0], (unsigned)argc); return b[argc & 7]; }"
  KETRA_HAVE_FORTIFY_SOURCE)
unset(CMAKE_REQUIRED_DEFINITIONS)
unset(CMAKE_REQUIRED_FLAGS)
unset(CMAKE_REQUIRED_LINK_OPTIONS)
if(KETRA_HAVE_FORTIFY_SOURCE)
  list(APPEND KETRA_HARDEN_COMPILE -D_FORTIFY_SOURCE=2)
else()
  message(STATUS "_FORTIFY_SOURCE: not supported by this tool chain's headers, not used")
endif()

add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${KETRA_HARDEN_COMPILE}>")
add_link_options(${KETRA_HARDEN_LINK})
string(JOIN " " _exe_link ${KETRA_HARDEN_EXE_LINK})
set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} ${_exe_link}")
