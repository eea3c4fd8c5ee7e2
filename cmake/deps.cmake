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

# pugixml: the skin's layout and pictures (SVG) are XML.
set(_pugi ${KETRA_DEPS_SRC}/pugixml/src)
if(NOT EXISTS ${_pugi}/pugixml.cpp)
  message(FATAL_ERROR "pugixml sources not found in ${_pugi}; run 'make setup'")
endif()
add_library(pugixml STATIC ${_pugi}/pugixml.cpp)
target_include_directories(pugixml SYSTEM PUBLIC ${_pugi})
target_compile_options(pugixml PRIVATE -w -O2)
