#include "ui/builder.h"

#include <pugixml.hpp>

#include <cwchar>
#include <vector>

#include "base/text.h"
#include "base/trace.h"
#include "ui/paint_manager.h"

namespace ketra::ui {
namespace {

std::wstring W(const char* utf8) { return Utf8ToWide(utf8); }

// Names match with case. Null makes Children trace and skip the element with all that is inside
// it.
CControlUI* MakeControl(const std::wstring& tag) {
  if (tag == L"Control") return new CControlUI;
  if (tag == L"Container") return new CContainerUI;
  if (tag == L"VerticalLayout") return new CVerticalLayoutUI;
  if (tag == L"HorizontalLayout") return new CHorizontalLayoutUI;
  if (tag == L"TabLayout") return new CTabLayoutUI;
  if (tag == L"Label" || tag == L"Text") return new CLabelUI;
  if (tag == L"Button") return new CButtonUI;
  if (tag == L"Option") return new COptionUI;
  if (tag == L"Progress") return new CProgressUI;
  if (tag == L"RichEdit" || tag == L"Edit") return new CRichEditUI;
  return nullptr;
}

class Builder {
 public:
  // With check_only, no control is made: elements are only counted.
  Builder(CPaintManagerUI* pm, IDialogBuilderCallback* cb, LayoutBudget& budget, bool check_only = false)
      : pm_(pm), cb_(cb), budget_(budget), check_only_(check_only) {}

  CControlUI* Build(pugi::xml_node root) {
    if (std::string(root.name()) != "Window") {
      DebugTrace(L"layout: root element is <%s>, not <Window>\r\n", W(root.name()).c_str());
      return nullptr;
    }
    if (pm_)
      for (pugi::xml_attribute a : root.attributes()) pm_->SetAttribute(W(a.name()), W(a.value()));
    CControlUI* top = nullptr;
    Children(root, nullptr, &top, 0);
    if (budget_.exceeded) {
      delete top;
      return nullptr;
    }
    return top;
  }

  void Check(pugi::xml_node root) { Children(root, nullptr, nullptr, 0); }

  // Counts a file's bytes before it is parsed.
  bool TakeBytes(size_t n) {
    budget_.bytes += n;
    if (budget_.bytes > kLayoutMaxBytes) Exceed("more XML than the layout budget");
    return !budget_.exceeded;
  }

  const std::string& why() const { return why_; }
  bool unresolved() const { return unresolved_; }

 private:
  void Exceed(const char* what) {
    if (budget_.exceeded) return;
    budget_.exceeded = true;
    why_ = what;
    if (!check_only_) DebugTrace(L"layout: %s: unusable\r\n", W(what).c_str());
  }

  void Font(pugi::xml_node n) {
    if (!pm_) return;
    auto b = [&](const char* a) { return std::string(n.attribute(a).value()) == "true"; };
    // "name.<tag>" is the face for the skin's language, "name" for any other.
    std::string lang = "name." + WideToUtf8(CPaintManagerUI::Strings().Language());
    pugi::xml_attribute face = n.attribute(lang.c_str());
    if (!face) face = n.attribute("name");
    pm_->AddFont(n.attribute("id").as_int(-1), W(face.value()), n.attribute("size").as_int(12), b("bold"),
                 b("underline"), b("italic"), b("default"));
  }

  // An attribute's value as the control takes it: a text, tooltip or accname
  // naming a string id gets that id's text. One that no table holds makes
  // the skin unusable for the check; a build keeps it as written, traced.
  std::wstring Value(pugi::xml_node n, pugi::xml_attribute a) {
    std::wstring name = W(a.name()), value = W(a.value()), shown;
    if (name != L"text" && name != L"tooltip" && name != L"accname") return value;
    if (CPaintManagerUI::Strings().Apply(value, &shown)) return shown;
    std::wstring control = W(n.name()) + (n.attribute("name") ? L" " + W(n.attribute("name").value()) : L"");
    if (check_only_) {
      if (!unresolved_) {
        unresolved_ = true;
        why_ = WideToUtf8(L"<" + control + L"> " + name + L" names " + value + L", which no string table of the skin holds");
      }
    } else {
      DebugTrace(L"layout: <%s> %s names %s, which no string table holds\r\n", control.c_str(), name.c_str(), value.c_str());
    }
    return value;
  }

  // Children of `node`; controls go into `parent`, or become *top at the root.
  void Children(pugi::xml_node node, CContainerUI* parent, CControlUI** top, int depth) {
    if (depth > kLayoutMaxDepth) return;  // an Include that includes itself
    for (pugi::xml_node n : node.children()) {
      if (budget_.exceeded) return;
      if (n.type() != pugi::node_element) continue;
      if (++budget_.elements > kLayoutMaxElements) {
        Exceed("more elements than the layout budget");
        return;
      }
      std::wstring tag = W(n.name());
      if (tag == L"Font") {
        Font(n);
      } else if (tag == L"Include") {
        if (++budget_.includes > kLayoutMaxIncludes) {
          Exceed("more includes than the layout budget");
          return;
        }
        Include(W(n.attribute("source").value()), parent, top, depth);
      } else if (tag == L"Default" || tag == L"Image") {
        continue;  // accepted, not used
      } else if (check_only_) {
        for (pugi::xml_attribute a : n.attributes()) Value(n, a);
        Children(n, nullptr, nullptr, depth + 1);
      } else {
        CControlUI* c = cb_ ? cb_->CreateControl(tag.c_str()) : nullptr;
        if (!c) c = MakeControl(tag);
        if (!c) {
          DebugTrace(L"layout: unknown element <%s> skipped\r\n", tag.c_str());
          continue;
        }
        for (pugi::xml_attribute a : n.attributes()) c->SetAttribute(W(a.name()), Value(n, a));
        if (auto* box = dynamic_cast<CContainerUI*>(c)) {
          Children(n, box, nullptr, depth + 1);
        } else if (n.first_child().type() == pugi::node_element) {
          DebugTrace(L"layout: <%s> holds no controls; its children are skipped\r\n", tag.c_str());
        }
        if (parent) {
          parent->Add(c);
        } else if (top && !*top) {
          *top = c;
        } else {
          DebugTrace(L"layout: a second top control <%s> skipped\r\n", tag.c_str());
          delete c;
        }
      }
    }
  }

  void Include(const std::wstring& source, CContainerUI* parent, CControlUI** top, int depth) {
    std::vector<uint8_t> bytes;
    // A check stays silent on what the build will trace itself.
    if (!CPaintManagerUI::LoadSkinFile(source, bytes, !check_only_) || !TakeBytes(bytes.size())) return;
    pugi::xml_document doc;
    pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size());
    if (!r) {
      if (!check_only_)
        DebugTrace(L"layout: %s malformed at offset %d: %s\r\n", source.c_str(), int(r.offset), W(r.description()).c_str());
      return;
    }
    Children(doc.document_element(), parent, top, depth + 1);
  }

  CPaintManagerUI* pm_;
  IDialogBuilderCallback* cb_;
  LayoutBudget& budget_;
  bool check_only_;
  bool unresolved_ = false;
  std::string why_;
};

}  // namespace

CControlUI* CDialogBuilder::CreateFromText(const std::string& xml, CPaintManagerUI* manager,
                                           IDialogBuilderCallback* callback) {
  LayoutBudget budget;
  Builder builder(manager, callback, budget);
  if (!builder.TakeBytes(xml.size())) return nullptr;
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size());
  if (!r) {
    DebugTrace(L"layout malformed at offset %d: %s\r\n", int(r.offset), W(r.description()).c_str());
    return nullptr;
  }
  CControlUI* root = builder.Build(doc.document_element());
  if (!root) DebugTrace(L"layout has no control\r\n");
  return root;
}

CControlUI* CDialogBuilder::Create(const std::wstring& skin_file, CPaintManagerUI* manager,
                                   IDialogBuilderCallback* callback) {
  std::vector<uint8_t> bytes;
  if (!CPaintManagerUI::LoadSkinFile(skin_file, bytes)) return nullptr;
  return CreateFromText(std::string(bytes.begin(), bytes.end()), manager, callback);
}

bool CDialogBuilder::CheckLayout(const std::wstring& skin_file, LayoutBudget& budget, std::string* why) {
  std::vector<uint8_t> bytes;
  if (!CPaintManagerUI::LoadSkinFile(skin_file, bytes)) return true;
  Builder builder(nullptr, nullptr, budget, true);
  if (builder.TakeBytes(bytes.size())) {
    pugi::xml_document doc;
    if (doc.load_buffer(bytes.data(), bytes.size())) builder.Check(doc.document_element());
  }
  if (!budget.exceeded && !builder.unresolved()) return true;
  if (why) *why = builder.why().empty() ? "layout budget exceeded" : builder.why();
  return false;
}

}  // namespace ketra::ui
