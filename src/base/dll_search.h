#pragma once
namespace ketra {
// Restricts bare-name DLL loads to System32 (plus directories added on purpose);
// loads by full path keep working. Runs before any other static initialiser.
void RestrictDllSearchPath();
}  // namespace ketra
