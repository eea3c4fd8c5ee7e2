#pragma once
// What an uninstall leaves: the empty folders and keys above the product's
// own are removed, and whatever of the product remains is named in the log,
// so that the exit code says whether the product is gone.
#include <string>
#include <vector>

namespace ketra {

// The folder as a comparable path: "D:" becomes "D:\", other trailing
// separators go.
std::wstring NormalFolder(std::wstring folder);

// A file name inside folder, also when folder is a drive root ("D:\").
std::wstring InFolder(const std::wstring& folder, const wchar_t* name);

bool IsDriveRoot(const std::wstring& folder);

// The folders of install_basepath above the install folder ("Acme" of
// "Acme\Notes" installed in "C:\Program Files\Acme\Notes"), deepest first;
// none when the install folder does not end with that path.
std::vector<std::wstring> ProductParentFolders(const std::wstring& install_dir, const std::wstring& install_basepath);

// The keys above the product's key under HKLM that are its own ("SOFTWARE\Acme"
// of "SOFTWARE\Acme\Notes"), deepest first: never a first-level key, nor one
// that Windows keeps, nor any key inside one (WOW6432Node, Classes, Microsoft,
// Policies).
std::vector<std::wstring> ProductParentKeys(const std::wstring& product_key);

// Once the install folder and the product's key are gone: removes those
// parents that are empty now. A parent with anything else in it stays.
void RemoveEmptyProductParents(const std::wstring& install_dir, const std::wstring& install_basepath,
                               const std::wstring& product_key);

// Lines naming what remains of the product: the install folder (each file
// left in it, up to a limit, with the reason it cannot go) and each HKLM key
// of keys that still exists. Empty when everything is gone.
std::vector<std::wstring> WhatRemains(const std::wstring& install_dir, const std::vector<std::wstring>& keys);

}  // namespace ketra
