# Project-wide helpers.

# ketra_delay_import(<name> <dll>): an INTERFACE target that links <dll> as a
# delay-loaded import, built from the tool chain's import library lib<name>.a.
function(ketra_delay_import name dll)
  set(_implib /usr/${KETRA_TRIPLE}/lib/lib${name}.a)
  set(_out ${CMAKE_BINARY_DIR}/delaylib/lib${name}_delay.a)
  add_custom_command(OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/delaylib
    COMMAND ${KETRA_ROOT}/tools/make-delaylib.sh ${KETRA_TRIPLE} ${dll} ${_implib} ${_out}
    DEPENDS ${KETRA_ROOT}/tools/make-delaylib.sh
    VERBATIM)
  add_custom_target(${name}_delay_gen DEPENDS ${_out})
  add_library(${name}_delay INTERFACE)
  add_dependencies(${name}_delay ${name}_delay_gen)
  target_link_libraries(${name}_delay INTERFACE ${_out} delayimp)
endfunction()

# ketra_split_debug(<target>): after each link the target's debug information
# moves to symbols/<file>.debug, and the shipped file keeps only a link to it.
function(ketra_split_debug target)
  set(_dbg ${CMAKE_BINARY_DIR}/symbols/$<TARGET_FILE_NAME:${target}>.debug)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/symbols
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${target}> ${_dbg}
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${_dbg} $<TARGET_FILE:${target}>
    VERBATIM)
endfunction()

# ketra_pack_installer(<target> OUTPUT <exe> SETTINGS <lua> INSTALL <lua> UNINSTALL <lua>
#                      [PAYLOAD <dir|7z>] [SKIN <dir>] [DEPENDS <targets/files>...])
# Packs an installer of this build's architecture with tools/pack-installer.
function(ketra_pack_installer target)
  cmake_parse_arguments(P "" "OUTPUT;SETTINGS;INSTALL;UNINSTALL;PAYLOAD;SKIN" "DEPENDS" ${ARGN})
  set(_args --settings ${P_SETTINGS} --install ${P_INSTALL} --uninstall ${P_UNINSTALL}
            --arch ${KETRA_ARCH} --build-dir ${CMAKE_BINARY_DIR} -o ${P_OUTPUT})
  set(_deps ${P_SETTINGS} ${P_INSTALL} ${P_UNINSTALL} ${KETRA_ROOT}/tools/pack-installer ${P_DEPENDS})
  if(P_PAYLOAD)
    list(APPEND _args --payload ${P_PAYLOAD})
  endif()
  if(P_SKIN)
    list(APPEND _args --skin ${P_SKIN})
    file(GLOB_RECURSE _skin_files CONFIGURE_DEPENDS ${P_SKIN}/*)
    list(APPEND _deps ${_skin_files})
  endif()
  add_custom_command(OUTPUT ${P_OUTPUT}
    COMMAND ${KETRA_ROOT}/tools/pack-installer ${_args}
    DEPENDS ${_deps} ketra_host ${KETRA_HOST_INPUTS}
    COMMENT "Packing ${P_OUTPUT}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${P_OUTPUT})
endfunction()
