#pragma once
// The inspector: a modeless maintenance window that shows and edits every
// property and flag of any element of the project.

#include <string>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/ui/Dialog.h"

namespace kvo::ui {
class ImageList;
}

namespace kvo::editor {

class CDomaroDoc;

namespace inspector {
inline constexpr int TemplateId = 133;
inline constexpr int Tree = 1041;
inline constexpr int Text = 1004;
inline constexpr int DefaultText = 1007;
inline constexpr int Note = 1008;
inline constexpr int IniString = 1009;
inline constexpr int Value = 1010;
inline constexpr int Icon = 1011;
inline constexpr int HelpId = 1012;
inline constexpr int Type = 1013;
inline constexpr int MainType = 1014;
inline constexpr int ComId = 1026;
inline constexpr int Parent = 1030;
inline constexpr int PrevSibling = 1031;
inline constexpr int Sibling = 1032;
inline constexpr int Child = 1033;
inline constexpr int Link = 1034;
inline constexpr int Link2 = 1035;
inline constexpr int FlagsHex = 1036;
inline constexpr int FlagsDecimal = 1037;
inline constexpr int Flags = 1111;
inline constexpr int Apply = 1015;
inline constexpr int UpdateTree = 1016;
}  // namespace inspector

// The names of the 32 flag bits, from bit 0.
extern const char* const kFlagNames[32];

class CInspectorDlg final : public kvo::ui::Dialog {
 public:
  CInspectorDlg(CDomaroDoc& doc, std::string profileRoot, const kvo::ui::ImageList* images,
                kvo::ui::Window* parent = nullptr);
  ~CInspectorDlg() override;

  // Opens the window at its place of last time, above the others.
  bool Open();
  bool IsOpen() const;
  void Raise();

  // The element shown, and showing another.
  IBasic* Shown() const { return shown_.Get(); }
  void ShowElement(IBasic* element);
  // Writes the fields back to the element shown; false (with the element's
  // result) when the element refused one: the rest are not written.
  bool ApplyChanges(HRESULT* refused = nullptr);
  // The flags word the flag list builds.
  LONG FlagsOfList() const;

  bool OnInitDialog() override;
  void OnCancel() override;
  void OnDestroy() override;

 private:
  void ToggleFlag();
  void Apply();
  void UpdateTree();
  void OnTreeItem(kvo::ui::Notify& n);
  void FillTree();
  // Items for an element and the siblings that follow it, under `parent`.
  void AddChain(IBasic* first, kvo::ui::HTREEITEM parent);
  void OpenItem(kvo::ui::HTREEITEM item);
  kvo::ui::HTREEITEM FindItem(kvo::ui::HTREEITEM from, IBasic* element);
  void SavePosition();

  CDomaroDoc& doc_;
  std::string profileRoot_;
  const kvo::ui::ImageList* images_;
  kvo::com::ComPtr<IBasic> shown_;
  std::vector<kvo::com::ComPtr<IBasic>> held_;
  bool filling_ = false;
};

}  // namespace kvo::editor
