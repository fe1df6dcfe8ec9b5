// The element base's texts: formatted and tree texts, tips, sub-notes, the
// properties string, placeholders and the search by name.

#include "kvo/server/Guarded.h"
#include "kvo/server/Basic.h"

#include <algorithm>

#include "kvo/server/FieldString.h"
#include "kvo/server/PropString.h"
#include "kvo/server/Strings.h"
#include "kvo/sys/Text.h"

namespace kvo::server {

using kvo::com::ComPtr;
using namespace detail;

namespace {
// The separator of the properties string: the currency sign of Windows-1252.
constexpr char kPropSeparator = '\xA4';
}  // namespace

HRESULT CBasic::GetFormattedText(LONG, BSTR* pText) {
  return Guarded([&] { return CopyOut(ExpandLogicTemplate(Text()), pText); });
}

HRESULT CBasic::GetTipText(LONG, BSTR* pVal) {
  return Guarded([&] {
    std::string note = Note();
    // A note that begins with an apostrophe is not shown as a tip.
    if (!note.empty() && note.front() == '\'') note.clear();
    return CopyOut(note, pVal);
  });
}

HRESULT CBasic::GetTreeInfo(LONG mode, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                            IBasic** pChild, IBasic** pSibling) {
  return Guarded([&] {
    std::string text;
    if (HasFlag(elem::FlagPrependDefaultText)) text = FormatText(LoadResString(str::DefaultTextFormat), DefaultText());
    text += Text();
    LONG icon = Icon();
    LONG overlay = 0;
    DecorateTreeInfo(mode, text, icon, overlay);
    return PutTreeInfo(text, icon, overlay, pType, pFlags, pIcon, pOverlay, pTreeText, pChild, pSibling);
  });
}

HRESULT CBasic::PutTreeInfo(const std::string& text, LONG icon, LONG overlay, LONG* pType, LONG* pFlags, LONG* pIcon,
                            LONG* pOverlay, BSTR* pTreeText, IBasic** pChild, IBasic** pSibling) {
  if (pTreeText) {
    const HRESULT hr = CopyOut(text, pTreeText);
    if (FAILED(hr)) return hr;
  }
  if (pType) *pType = Type();
  if (pFlags) *pFlags = static_cast<LONG>(Flags());
  if (pIcon) *pIcon = icon;
  if (pOverlay) *pOverlay = overlay;
  if (pChild) *pChild = child_.Get();
  if (pSibling) *pSibling = sibling_.Get();
  return S_OK;
}

HRESULT CBasic::get_Properties(BSTR* properties) {
  return Guarded([&] {
    CPropString ps;
    ps.SetSeparatorChar(kPropSeparator);
    {
      auto lock = LockData();
      ps.AddString(text_);
      ps.AddString(note_);
      ps.AddString(DefaultTextLocked());
      ps.AddString(iniString_);
      ps.AddString(value_);
    }
    ps.AddLong(Type());
    ps.AddLong(MainType());
    ps.AddLong(Icon());
    ps.AddLong(static_cast<LONG>(Flags()));
    return CopyOut(ps.GetData(), properties);
  });
}

HRESULT CBasic::put_Properties(BSTR properties) {
  return Guarded([&] {
    CPropString ps;  // the separator is the text's last character
    ps.SetData(Ansi(properties));
    std::string text = ps.GetString(), note = ps.GetString(), defaultText = ps.GetString(),
                iniString = ps.GetString(), value = ps.GetString();
    const LONG type = ps.GetLong(), mainType = ps.GetLong(), icon = ps.GetLong(), flags = ps.GetLong();
    {
      auto lock = LockData();
      text_ = std::move(text);
      note_ = std::move(note);
      SetDefaultTextLocked(std::move(defaultText));
      iniString_ = std::move(iniString);
      value_ = std::move(value);
    }
    SetType(type);
    SetMainType(mainType);
    icon_.store(icon, std::memory_order_relaxed);
    flags_.store(static_cast<ULONG>(flags), std::memory_order_relaxed);
    MarkShownChanged();
    return S_OK;
  });
}

HRESULT CBasic::GetSubNote(LONG index, BSTR* pSubNote) {
  return Guarded([&] { return CopyOut(CFieldString(Note()).GetField(index), pSubNote); });
}

HRESULT CBasic::PutSubNote(LONG index, BSTR subNote) {
  return Guarded([&] {
    SetSubNote(index, Ansi(subNote));
    MarkShownChanged();
    return S_OK;
  });
}

void CBasic::SetSubNote(LONG index, std::string subNote) {
  auto lock = LockData();
  if (index == 0 && note_.empty()) {
    // The first sub-note of an element without a note: every element read
    // from a file starts so.
    CFieldString::Clean(subNote);
    note_.reserve(subNote.size() + 2);
    note_ = '|';
    note_ += subNote;
    note_ += '|';
    return;
  }
  // The next sub-note after the last one, as a read sets them in order:
  // the same as the field string would make of it, without taking the
  // note apart.
  if (index > 0 && !note_.empty() && note_.back() == '|' &&
      std::count(note_.begin(), note_.end(), '|') == static_cast<std::ptrdiff_t>(index) + 1) {
    CFieldString::Clean(subNote);
    note_ += subNote;
    note_ += '|';
    return;
  }
  CFieldString fs(std::move(note_));
  fs.SetField(std::move(subNote), index);
  note_ = fs.GetText();
}

std::string CBasic::ExpandPlaceholders(std::string text, LONG flags) {
  auto apply = [&](std::string_view placeholder, IBasic* element) {
    if (element && text.find(placeholder) != std::string::npos)
      ReplaceAll(text, placeholder, FormattedTextOf(element, flags));
  };
  apply("%PT", parent_);
  apply("%CT", child_.Get());
  IBasic* link = LinkPtr();
  apply("%LPT", ParentOf(link).Get());
  apply("%LCT", ChildOf(link).Get());
  apply("%L2PT", ParentOf(Link2Ptr()).Get());
  return text;
}

std::string CBasic::ExpandNoteFields(std::string text) const {
  const CFieldString note(Note());
  if (note.GetText().empty()) {
    ReplaceAll(text, "%0", "");
    return text;
  }
  // From the highest number down, so "%10" goes before "%1" could take it.
  for (int n = 30; n >= 0; --n) ReplaceAll(text, "%" + std::to_string(n), note.GetField(n));
  const std::size_t first = text.find_first_not_of('\n');
  if (first == std::string::npos) return {};
  const std::size_t last = text.find_last_not_of('\n');
  return text.substr(first, last - first + 1);
}

HRESULT CBasic::SearchText(BSTR text, IBasic** pItem) {
  if (!pItem) return E_POINTER;
  return Guarded([&] {
    const std::u16string_view wanted = kvo::com::BstrView(text);
    // Pre-order over this element's subtree and its following siblings; a
    // match searches neither its subtree nor its following siblings. Only
    // the last match is handed out, with one reference.
    ComPtr<IBasic> last;
    std::vector<ComPtr<IBasic>> work{ComPtr<IBasic>(Self())};
    while (!work.empty()) {
      ComPtr<IBasic> e = std::move(work.back());
      work.pop_back();
      kvo::com::Bstr name;
      e->get_Text(name.Out());
      if (name.View() == wanted) {
        last = e;
        continue;
      }
      if (ComPtr<IBasic> next = SiblingOf(e.Get())) work.push_back(std::move(next));
      if (ComPtr<IBasic> child = ChildOf(e.Get())) work.push_back(std::move(child));
    }
    if (last) *pItem = last.Detach();
    return S_OK;
  });
}

}  // namespace kvo::server
