/* Loads a binary chunk with a 32-bit Lua (built from the same sources as the
 * installer's), runs it and prints the global named on the command line.
 * usage: lua_load32 CHUNK GLOBAL */
#include <stdio.h>
#include <stdlib.h>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  FILE* f = fopen(argv[1], "rb");
  if (!f) return 3;
  static char buf[1 << 20];
  size_t n = fread(buf, 1, sizeof buf, f);
  fclose(f);
  lua_State* L = luaL_newstate();
  luaL_openlibs(L);
  if (luaL_loadbufferx(L, buf, n, "chunk", "b") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
    fprintf(stderr, "%s\n", lua_tostring(L, -1));
    return 1;
  }
  lua_getglobal(L, argv[2]);
  printf("%s\n", luaL_tolstring(L, -1, NULL));
  lua_close(L);
  return 0;
}
