# Third-party libraries built from the Debian source packages that tools/setup.sh
# unpacks into build/deps-src.

# Lua 5.2.4: the library only.
set(_lua ${KETRA_DEPS_SRC}/lua/src)
if(NOT EXISTS ${_lua}/lapi.c)
  message(FATAL_ERROR "Lua sources not found in ${_lua}; run 'make setup'")
endif()
file(GLOB _lua_sources ${_lua}/*.c)
list(REMOVE_ITEM _lua_sources ${_lua}/lua.c ${_lua}/luac.c)
add_library(lua52 STATIC ${_lua_sources})
target_include_directories(lua52 SYSTEM PUBLIC ${_lua})
target_compile_definitions(lua52 PUBLIC LUA_COMPAT_ALL)
target_compile_options(lua52 PRIVATE -w -O2)
# Built as C++ so that a script error unwinds host frames with exceptions and
# runs their destructors (a longjmp would skip them and leak handles and refs).
set_source_files_properties(${_lua_sources} PROPERTIES LANGUAGE CXX)

# spdlog and fmt, header-only.
add_library(spdlog_headers INTERFACE)
target_include_directories(spdlog_headers SYSTEM INTERFACE ${KETRA_DEPS_INCLUDE})
target_compile_definitions(spdlog_headers INTERFACE SPDLOG_HEADER_ONLY FMT_HEADER_ONLY SPDLOG_FMT_EXTERNAL)

# LZMA SDK 7z decoder (C): archive database, LZMA/LZMA2, BCJ/BCJ2, CRC, the
# Win32 file input stream, and SHA-256 for the payload digest.
set(_lzma ${KETRA_DEPS_SRC}/7zip/C)
if(NOT EXISTS ${_lzma}/7zDec.c)
  message(FATAL_ERROR "LZMA SDK sources not found in ${_lzma}; run 'make setup'")
endif()
set(_lzma_sources 7zArcIn.c 7zDec.c 7zStream.c 7zBuf.c 7zCrc.c 7zCrcOpt.c 7zFile.c CpuArch.c
  LzmaDec.c Lzma2Dec.c Bra.c Bra86.c BraIA64.c Bcj2.c Delta.c Sha256.c Sha256Opt.c)
list(TRANSFORM _lzma_sources PREPEND ${_lzma}/)
add_library(lzma_dec STATIC ${_lzma_sources})
target_include_directories(lzma_dec SYSTEM PUBLIC ${_lzma})
target_compile_options(lzma_dec PRIVATE -w -O2)
