#pragma once
// Builds a control tree from a layout file of the skin archive.
//
// Layout language: a root <Window> element whose attributes set the window
// (size, mininfo, caption, shadow, bkcolor, tooltip colours, text rendering
// hint), <Font id name size bold underline italic default/> entries,
// <Include source="file.xml"/> to take the children of another file's root in
// place, and one control element: Control, Container, VerticalLayout,
// HorizontalLayout, TabLayout, Label, Text, Button, Option, Progress, RichEdit
// or Edit, each with its attributes and child controls. Element names the
// callback does not make and the toolkit does not know are traced and skipped.
#include <string>

#include "ui/control.h"

namespace ketra::ui {

class CPaintManagerUI;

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
};

}  // namespace ketra::ui
