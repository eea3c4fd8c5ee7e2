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
