/*
 * Turns layout XML into a tree of controls. CreateFromText parses the text and gives the root
 * element to a Builder, which passes the window attributes to the manager and then walks the
 * elements recursively; Font entries go to the manager, and an included file is walked as if its
 * content stood in place. Each control gets its attributes, then its children, and only then joins
 * its parent, so the tree grows from the bottom up. The builder never attaches the finished tree
 * to the manager; that is left to the caller.
 */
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

// State of one build. The manager and the callback are borrowed, and either may be null: without a
// manager, window attributes and fonts are dropped but the controls are still made.
class Builder {
 public:
  Builder(CPaintManagerUI* pm, IDialogBuilderCallback* cb) : pm_(pm), cb_(cb) {}

  CControlUI* Build(pugi::xml_node root) {
    if (std::string(root.name()) != "Window") {
      DebugTrace(L"layout: root element is <%s>, not <Window>\r\n", W(root.name()).c_str());
      return nullptr;
    }
    if (pm_)
      for (pugi::xml_attribute a : root.attributes()) pm_->SetAttribute(W(a.name()), W(a.value()));
    CControlUI* top = nullptr;
    Children(root, nullptr, &top, 0);
    return top;
  }

 private:
  void Font(pugi::xml_node n) {
    if (!pm_) return;
    // Only the exact text "true" counts here; "1", which control attributes accept, gives false,
    // as does a missing attribute.
    auto b = [&](const char* a) { return std::string(n.attribute(a).value()) == "true"; };
    pm_->AddFont(n.attribute("id").as_int(-1), W(n.attribute("name").value()), n.attribute("size").as_int(12), b("bold"),
                 b("underline"), b("italic"), b("default"));
  }

  // Children of `node`; controls go into `parent`, or become *top at the root.
  void Children(pugi::xml_node node, CContainerUI* parent, CControlUI** top, int depth) {
    // Nested containers count towards the limit as well as includes, so controls more than 32
    // levels down are dropped too.
    if (depth > 32) return;  // an Include that includes itself
    for (pugi::xml_node n : node.children()) {
      if (n.type() != pugi::node_element) continue;
      std::wstring tag = W(n.name());
      if (tag == L"Font") {
        Font(n);
      } else if (tag == L"Include") {
        Include(W(n.attribute("source").value()), parent, top, depth);
      } else if (tag == L"Default" || tag == L"Image") {
        continue;  // accepted, not used
      } else {
        // The callback is asked first, so it can replace a built-in element as well as add new
        // ones.
        CControlUI* c = cb_ ? cb_->CreateControl(tag.c_str()) : nullptr;
        if (!c) c = MakeControl(tag);
        if (!c) {
          DebugTrace(L"layout: unknown element <%s> skipped\r\n", tag.c_str());
          continue;
        }
        for (pugi::xml_attribute a : n.attributes()) c->SetAttribute(W(a.name()), W(a.value()));
        // The test is on the object, not the tag, so a container made by the callback gets its
        // children too.
        if (auto* box = dynamic_cast<CContainerUI*>(c)) {
          Children(n, box, nullptr, depth + 1);
        } else if (n.first_child().type() == pugi::node_element) {
          DebugTrace(L"layout: <%s> holds no controls; its children are skipped\r\n", tag.c_str());
        }
        // From here the control has an owner: the parent container, or the caller through top. One
        // that finds no place is deleted with the subtree already built under it.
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
    // A missing or malformed include adds nothing, and the rest of the layout is still built.
    if (!CPaintManagerUI::LoadSkinFile(source, bytes)) return;
    pugi::xml_document doc;
    pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size());
    if (!r) {
      DebugTrace(L"layout: %s malformed at offset %d: %s\r\n", source.c_str(), int(r.offset), W(r.description()).c_str());
      return;
    }
    // The included root serves only as a wrapper: its name is not checked and its attributes are
    // ignored.
    Children(doc.document_element(), parent, top, depth + 1);
  }

  CPaintManagerUI* pm_;
  IDialogBuilderCallback* cb_;
};

}  // namespace

CControlUI* CDialogBuilder::CreateFromText(const std::string& xml, CPaintManagerUI* manager,
                                           IDialogBuilderCallback* callback) {
  pugi::xml_document doc;
  pugi::xml_parse_result r = doc.load_buffer(xml.data(), xml.size());
  if (!r) {
    DebugTrace(L"layout malformed at offset %d: %s\r\n", int(r.offset), W(r.description()).c_str());
    return nullptr;
  }
  CControlUI* root = Builder(manager, callback).Build(doc.document_element());
  if (!root) DebugTrace(L"layout has no control\r\n");
  return root;
}

CControlUI* CDialogBuilder::Create(const std::wstring& skin_file, CPaintManagerUI* manager,
                                   IDialogBuilderCallback* callback) {
  std::vector<uint8_t> bytes;
  if (!CPaintManagerUI::LoadSkinFile(skin_file, bytes)) return nullptr;
  return CreateFromText(std::string(bytes.begin(), bytes.end()), manager, callback);
}

}  // namespace ketra::ui
