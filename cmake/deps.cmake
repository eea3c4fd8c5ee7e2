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
target_compile_options(lua52 PRIVATE -w)
# Built as C++ so that a script error unwinds host frames with exceptions and
# runs their destructors (a longjmp would skip them and leak handles and refs).
set_source_files_properties(${_lua_sources} PROPERTIES LANGUAGE CXX)

# spdlog and fmt, header-only.
add_library(spdlog_headers INTERFACE)
target_include_directories(spdlog_headers SYSTEM INTERFACE ${KETRA_DEPS_INCLUDE})
target_compile_definitions(spdlog_headers INTERFACE SPDLOG_HEADER_ONLY FMT_HEADER_ONLY SPDLOG_FMT_EXTERNAL)
# No log line is formatted by locale ("{:L}"); without this fmt reaches
# std::locale, which brings every locale facet of libstdc++ into each binary
# that logs (about 0.35 MB of the 32-bit host and uninstaller).
target_compile_definitions(spdlog_headers INTERFACE "FMT_STATIC_THOUSANDS_SEPARATOR=','")
# Only the day's log is used (CLumoBaseLog): no default logger on stdout, with
# its colour sink, is made when the registry starts.
target_compile_definitions(spdlog_headers INTERFACE SPDLOG_DISABLE_DEFAULT_LOGGER)
# Nothing formats a floating-point value through fmt (spdlog's patterns and
# our log lines are integers and text), yet its run-time formatting, which
# spdlog calls, would bring the float writers (Dragonbox and its tables).
target_compile_definitions(spdlog_headers INTERFACE FMT_USE_FLOAT=0 FMT_USE_DOUBLE=0 FMT_USE_LONG_DOUBLE=0)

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
# The same decoder for size (ketra_payload_small).
add_library(lzma_dec_small OBJECT ${_lzma_sources})
target_include_directories(lzma_dec_small SYSTEM PUBLIC ${_lzma})
target_compile_options(lzma_dec_small PRIVATE -w)
if(KETRA_ARCH STREQUAL "win32")
  # No DWARF unwind tables: no C++ exception passes through the decoder (it
  # calls back only into the input streams and allocators, which never throw).
  foreach(_t lzma_dec lzma_dec_small)
    target_compile_options(${_t} PRIVATE -fno-asynchronous-unwind-tables -fno-unwind-tables)
  endforeach()
endif()
# libcurl 7.88.1, static: HTTP and HTTPS through Schannel, every other protocol
# and optional feature left out. config-win32.h supplies the platform answers,
# so there is no configure step. The resolver is synchronous on purpose: a
# threaded resolver leaves a thread running inside a DLL that may be unloaded.
set(_curl ${KETRA_DEPS_SRC}/curl)
if(NOT EXISTS ${_curl}/lib/easy.c)
  message(FATAL_ERROR "curl sources not found in ${_curl}; run 'make setup'")
endif()
file(GLOB _curl_sources ${_curl}/lib/*.c ${_curl}/lib/vauth/*.c ${_curl}/lib/vtls/*.c ${_curl}/lib/vquic/*.c)
set(_curl_defs
  BUILDING_LIBCURL HAVE_VARIADIC_MACROS_C99 HTTP_ONLY USE_WINDOWS_SSPI USE_SYNC_DNS USE_IPV6
  CURL_DISABLE_COOKIES CURL_DISABLE_NETRC CURL_DISABLE_HSTS CURL_DISABLE_ALTSVC
  CURL_DISABLE_DOH CURL_DISABLE_MIME CURL_DISABLE_CRYPTO_AUTH CURL_DISABLE_NTLM
  CURL_DISABLE_PARSEDATE CURL_DISABLE_VERBOSE_STRINGS CURL_DISABLE_PROGRESS_METER)
# curl_static: the statistics DLL's transfers, HTTPS through Schannel.
# curl_host: the installer host's, which makes no transfer and only sets the
# library up and tears it down (curl_global_init, curl_global_cleanup): the
# same build without a TLS back end, whose table of functions would keep all
# of Schannel's code and what it reaches. The set-up makes the same system
# calls (Winsock, the SSPI interface of secur32.dll) either way.
foreach(_t curl_static curl_host)
  add_library(${_t} STATIC EXCLUDE_FROM_ALL ${_curl_sources})
  target_include_directories(${_t} SYSTEM PUBLIC ${_curl}/include)
  target_include_directories(${_t} PRIVATE ${_curl}/lib)
  target_compile_definitions(${_t} PUBLIC CURL_STATICLIB)
  target_compile_definitions(${_t} PRIVATE ${_curl_defs})
  target_compile_options(${_t} PRIVATE -w)
  if(KETRA_ARCH STREQUAL "win32")
    # No DWARF unwind tables: no C++ exception passes through libcurl (its
    # callbacks in this code do not throw), and on win32 they are a sixth of its
    # size. win64 keeps its unwind data: Windows itself walks x64 stacks with it.
    target_compile_options(${_t} PRIVATE -fno-asynchronous-unwind-tables -fno-unwind-tables)
  endif()
  # Schannel's DLLs (secur32, crypt32, bcrypt) are linked by each consumer: a DLL
  # the payload brings may import them directly, the installer host only through
  # ketra_delay_import.
  target_link_libraries(${_t} INTERFACE ws2_32)
endforeach()
target_compile_definitions(curl_static PRIVATE USE_SCHANNEL)
# pugixml: the skin's layout and pictures (SVG) are XML.
set(_pugi ${KETRA_DEPS_SRC}/pugixml/src)
if(NOT EXISTS ${_pugi}/pugixml.cpp)
  message(FATAL_ERROR "pugixml sources not found in ${_pugi}; run 'make setup'")
endif()
add_library(pugixml STATIC ${_pugi}/pugixml.cpp)
target_include_directories(pugixml SYSTEM PUBLIC ${_pugi})
# No stream or std::string interface: the skin is parsed from memory, and
# pugixml's istream code alone brings every libstdc++ locale facet.
target_compile_definitions(pugixml PUBLIC PUGIXML_NO_STL)
# Nor XPath: the skin's readers walk the tree themselves. (Its functions would
# stay in every binary even unused: ld keeps what the object's frame entries
# name.)
target_compile_definitions(pugixml PUBLIC PUGIXML_NO_XPATH)
target_compile_options(pugixml PRIVATE -w)
