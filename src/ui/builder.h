#pragma once
// Builds a control tree from a layout file of the skin archive.
//
// Layout language: a root <Window> element whose attributes set the window
// (size, mininfo, caption, shadow, bkcolor, tooltip colours, text rendering
// hint), <Font id name size bold underline italic default/> entries,
// <Include source="file.xml"/> to take the children of another file's root in
// place, and one control element: Control, Container, VerticalLayout,
// HorizontalLayout, TabLayout, Label, Text, Button, Option, Progress, RichEdit
// or Edit, each with its attributes and child controls. A text, tooltip or
// accname "%{id}" is that id's text in the skin's string tables, and a Font's
// "name.<tag>" its face for the skin's language (ui/skin_strings.h). Element names the
// callback does not make and the toolkit does not know are traced and skipped.
//
// One build reads at most kLayoutMaxIncludes includes, kLayoutMaxElements
// elements and kLayoutMaxBytes of XML over all its files, nested at most
// kLayoutMaxDepth deep (deeper is skipped, as an Include of itself): a file
// including another several times would otherwise multiply at every level.
// A layout beyond the budget is unusable.
#include <cstddef>
#include <string>

#include "ui/control.h"

namespace ketra::ui {

class CPaintManagerUI;

constexpr int kLayoutMaxDepth = 32;
constexpr int kLayoutMaxIncludes = 64;
constexpr size_t kLayoutMaxElements = 20000;
constexpr size_t kLayoutMaxBytes = 16u << 20;

// What one build may read; one budget can also span several checks.
struct LayoutBudget {
  int includes = 0;
  size_t elements = 0, bytes = 0;
  bool exceeded = false;
};

class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  // A control for an element name, or null to let the toolkit make it.
  virtual CControlUI* CreateControl(const wchar_t* element) = 0;
};

class CDialogBuilder {
 public:
  // The root control (owned by the caller, or by the manager once attached),
  // or null with a trace when the file is missing or malformed.
  CControlUI* Create(const std::wstring& skin_file, CPaintManagerUI* manager, IDialogBuilderCallback* callback = nullptr);
  // The same from layout text in memory.
  CControlUI* CreateFromText(const std::string& xml, CPaintManagerUI* manager, IDialogBuilderCallback* callback = nullptr);
  // Reads a layout file of the skin archive and what it includes, making no
  // controls, against the budget. False, with a reason in *why, only when
  // the budget is exceeded or a text names a string id that no table of the
  // skin holds (a malformed file fails later, when it is built).
  static bool CheckLayout(const std::wstring& skin_file, LayoutBudget& budget, std::string* why);
};

}  // namespace ketra::ui
