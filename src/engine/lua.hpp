#pragma once
// Lua is compiled as C++ here (errors unwind as exceptions), so its headers are
// included with C++ linkage.
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>
