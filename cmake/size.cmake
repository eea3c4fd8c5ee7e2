# Every shipped binary travels inside every download, so the build is for size
# where speed does not matter: -Os, each function and datum in a section of its
# own, and the linker dropping the sections nothing reaches (most of libcurl,
# libstdc++'s unused locale and stream code). The extraction path (the LZMA
# decoder, the payload library) keeps its speed options: see KETRA_SPEED_COMPILE.
#
# -g: the debug information goes to build/<arch>/symbols/ (ketra_split_debug),
# never into a shipped file, so that a crash dump can still be read.
foreach(_lang C CXX)
  set(CMAKE_${_lang}_FLAGS_RELEASE "-Os -DNDEBUG")
endforeach()
# Paths in it relative to the checkout, as for __FILE__: a packed installer
# links to its symbols by their checksum, and must not depend on the checkout.
set(KETRA_SIZE_COMPILE -ffunction-sections -fdata-sections -g -fdebug-prefix-map=${KETRA_ROOT}/=)
set(KETRA_SIZE_LINK -Wl,--gc-sections)
# For the code whose time the extraction benchmark measures.
set(KETRA_SPEED_COMPILE -O3)
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:${KETRA_SIZE_COMPILE}>")
add_link_options(${KETRA_SIZE_LINK})

# win32 (DWARF-2 exceptions): ld keeps every frame entry section, and so every
# inline and template function that has one, reached or not. The link launcher
# links in passes that keep only the frame entries of the functions reached.
if(KETRA_ARCH STREQUAL "win32")
  set(KETRA_LINK_LAUNCHER ${KETRA_ROOT}/tools/eh-gc-link.py)
  set(CMAKE_CXX_LINKER_LAUNCHER ${KETRA_LINK_LAUNCHER})
else()
  set(KETRA_LINK_LAUNCHER)
endif()
