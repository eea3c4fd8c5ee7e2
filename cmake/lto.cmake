# Link-time optimisation of the shipped programs this build links itself
# (ketra_lto_link: Uninstall.exe; the companion DLLs came out larger) and of
# the installer host, once per build (src/installer: the packer links the
# object that LTO made, so that packing an installer stays a plain link). Our
# own code is compiled to fat LTO objects, the third-party libraries of
# deps.cmake stay ordinary objects but for those named below (this file is
# included after them); every other link takes the ordinary code of the fat
# objects (-fno-lto).
#
# One partition: GCC 12 of mingw-w64 stops with an internal compiler error
# (binds_to_current_def_p, in its alias pass) when LTO splits the program into
# several partitions, in the host and the uninstaller; in one it does not.
set(KETRA_LTO_OFF_LINK)
option(KETRA_LTO "Link-time optimisation of Uninstall.exe and the installer host" ON)
if(KETRA_LTO)
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-flto;-ffat-lto-objects>")
  set(KETRA_LTO_OFF_LINK -fno-lto)
  add_link_options(${KETRA_LTO_OFF_LINK})
  # Lua as well: the script engine's calls into it are most of what LTO can
  # fold in the uninstaller.
  target_compile_options(lua52 PRIVATE -flto -ffat-lto-objects)
  # pugixml too: one object, whose frame entries keep all its functions in an
  # ordinary link; the host's LTO keeps only those the skin readers reach.
  target_compile_options(pugixml PRIVATE -flto -ffat-lto-objects)
  # Archives of LTO objects need the plugin's symbol index.
  set(CMAKE_AR ${KETRA_TRIPLE}-gcc-ar-posix)
  set(CMAKE_CXX_COMPILER_AR ${KETRA_TRIPLE}-gcc-ar-posix)
  set(CMAKE_RANLIB ${KETRA_TRIPLE}-gcc-ranlib-posix)
  set(CMAKE_CXX_COMPILER_RANLIB ${KETRA_TRIPLE}-gcc-ranlib-posix)
endif()

function(ketra_lto_link target)
  if(KETRA_LTO)
    target_link_options(${target} PRIVATE -flto -flto-partition=one)
  endif()
endfunction()
