#pragma once
// Reads a whole skin archive once before any window uses it, so that a
// corrupt skin is refused at start (the installer's skin failure) instead of
// drawing a window that hangs or breaks on the first picture it reads.
#include <string>

namespace ketra::ui {

class ZipReader;

// Every entry must unpack whole (sizes, offsets, method, checksum), every
// .svg entry must be an SVG document the parser takes (ui/svg_parse.h), and
// the .xml entries with what they include must stay within one layout
// budget for the skin (ui/builder.h), and every text, tooltip and accname
// that names a string id must find it in a table the paint manager loaded
// (ui/skin_strings.h). Layout files are read through the
// paint manager's archive, so `zip` must be the one handed to it. False, with
// the file and reason in *why, at the first fault.
bool CheckSkinArchive(ZipReader& zip, std::string* why);

}  // namespace ketra::ui
