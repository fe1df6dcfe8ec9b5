// The element base's persistence: the shared text record, the tag rows'
// declared marks and literal defaults, and the reading of XML attributes.

#include "kvo/server/Guarded.h"
#include "XmlWriter.h"
#include "kvo/server/Basic.h"
#include "kvo/sys/Text.h"

namespace kvo::server {

using kvo::com::Bstr;
using kvo::com::ComPtr;
using namespace detail;

HRESULT WriteText(IArchive* archive, std::string_view text) {
  const Bstr b = Bstr::FromAnsi(text);
  return archive->WriteString(b.Get());
}

HRESULT ReadText(IArchive* archive, std::string& text) {
  Bstr b;
  const HRESULT hr = archive->ReadString(b.Out());
  if (SUCCEEDED(hr)) text = b.Ansi();
  return hr;
}

// --- the text record -------------------------------------------------------------

HRESULT CBasic::Save(IArchive* archive) {
  if (!archive) return E_POINTER;
  return Guarded([&] {
    const CLSID clsid = ClassId();
    HRESULT hr = archive->WriteGUID(&clsid);
    if (SUCCEEDED(hr)) hr = archive->WriteLong(TextRecordVersion());
    std::string texts[5];
    {
      auto lock = LockData();
      texts[0] = text_;
      texts[1] = DefaultTextLocked();
      texts[2] = iniString_;
      texts[3] = value_;
      texts[4] = note_;
    }
    for (const auto& t : texts) {
      if (SUCCEEDED(hr)) hr = WriteText(archive, t);
    }
    const LONG numbers[] = {Type(), MainType(), static_cast<LONG>(Flags()), Icon(),
                            helpId_.load(std::memory_order_relaxed)};
    for (LONG n : numbers) {
      if (SUCCEEDED(hr)) hr = archive->WriteLong(n);
    }
    if (SUCCEEDED(hr)) hr = SaveFields(archive);
    return hr;
  });
}

HRESULT CBasic::SaveFields(IArchive* archive) { return archive->WriteLong(Id()); }

HRESULT CBasic::Load(IArchive* archive) {
  if (!archive) return E_POINTER;
  return Guarded([&] {
    LONG version = 0;
    if (FAILED(archive->ReadLong(&version))) return E_FAIL;
    recordVersion_ = version;
    std::string texts[5];
    for (auto& t : texts) {
      if (FAILED(ReadText(archive, t))) return E_FAIL;
    }
    {
      auto lock = LockData();
      text_ = std::move(texts[0]);
      SetDefaultTextLocked(std::move(texts[1]));
      iniString_ = std::move(texts[2]);
      value_ = std::move(texts[3]);
      note_ = std::move(texts[4]);
    }
    LONG numbers[5] = {};
    for (auto& n : numbers) {
      if (FAILED(archive->ReadLong(&n))) return E_FAIL;
    }
    SetType(numbers[0]);
    SetMainType(numbers[1]);
    flags_.store(static_cast<ULONG>(numbers[2]), std::memory_order_relaxed);
    icon_.store(numbers[3], std::memory_order_relaxed);
    helpId_.store(numbers[4], std::memory_order_relaxed);
    const HRESULT hr = LoadFields(archive, version);
    MarkShownChanged();
    return hr;
  });
}

HRESULT CBasic::LoadFields(IArchive* archive, LONG version) {
  switch (version) {
    case 1:
      return S_OK;
    case 2: {
      LONG id = 0;
      if (FAILED(archive->ReadLong(&id))) return E_FAIL;
      return SetID(id);
    }
    default:
      return E_FAIL;
  }
}

// --- tag rows ------------------------------------------------------------------------

bool CBasic::DescribeTag() {
  std::size_t row = 0;
  if (!FindTagRowByType(&row)) return false;
  tagTable_[row].descriptor.TakeDefaultsOnce(*this);
  return true;
}

HRESULT CBasic::ResetDeclared() {
  std::size_t row = 0;
  if (!FindTagRowByType(&row)) return E_FAIL;
  // Voids the marks of every row, those of the elements below included.
  CXmlElementDesc::StartDeclarationRound();
  return S_OK;
}

HRESULT CBasic::DeclareRow(const XmlOut& out, TagRow& row) {
  if (row.descriptor.Declared()) return S_OK;
  row.descriptor.SetDeclared(true);
  return out.Line(DeclarationBlock(row.descriptor));
}

namespace {
// Runs `write` on every child that the document holds: an element of this
// library directly, any other through its interface. S_FALSE when one of
// them could not be written whole.
// The children are walked by plain pointers: the tree changes only on the
// thread that writes the document, never while it does.
template <class Direct, class Interface>
HRESULT ForEachChild(IBasic* first, const XmlOut& out, Direct&& direct, Interface&& viaInterface) {
  bool incomplete = false;
  for (IBasic* c = first; c;) {
    CBasic* b = out.Basic(c);
    IBasic* next = b ? b->NextSibling() : SiblingOf(c).Get();  // the tree keeps it
    if (out.Holds(c)) {  // else left out on purpose, as in a text record
      HRESULT hr;
      if (b) {
        hr = Guarded([&] { return direct(*b); });
      } else {
        auto persist = kvo::com::QueryAs<IPersistElement>(c);
        hr = persist ? viaInterface(persist.Get()) : E_NOINTERFACE;
      }
      if (hr != S_OK) incomplete = true;
    }
    c = next;
  }
  return incomplete ? S_FALSE : S_OK;
}
}  // namespace

HRESULT CBasic::WriteChildrenDtd(const XmlOut& out, LONG level) {
  return ForEachChild(
      child_.Get(), out, [&](CBasic& b) { return b.WriteDtdTo(out, level); },
      [&](IPersistElement* p) { return p->WriteDtd(out.Archive(), level); });
}

HRESULT CBasic::WriteChildrenXml(const XmlOut& out, LONG level) {
  return ForEachChild(
      child_.Get(), out, [&](CBasic& b) { return b.WriteXmlTo(out, level); },
      [&](IPersistElement* p) { return p->WriteXml(out.Archive(), level); });
}

HRESULT CBasic::WriteDtd(IArchive* writer, LONG level) {
  if (!writer) return E_POINTER;
  return Guarded([&] { return WriteDtdTo(XmlOut(writer), level); });
}

HRESULT CBasic::WriteXml(IArchive* writer, LONG level) {
  if (!writer) return E_POINTER;
  return Guarded([&] { return WriteXmlTo(XmlOut(writer), level); });
}

HRESULT CBasic::WriteDtdTo(const XmlOut& out, LONG level) {
  std::size_t row = 0;
  if (!FindTagRowByType(&row)) return E_FAIL;
  // What DescribeTag does, with the row already found.
  tagTable_[row].descriptor.TakeDefaultsOnce(*this);
  const HRESULT hr = DeclareRow(out, tagTable_[row]);
  if (FAILED(hr)) return hr;
  return WriteChildrenDtd(out, level);
}

HRESULT CBasic::WriteXmlTo(const XmlOut& out, LONG level) {
  std::size_t row = 0;
  if (!FindTagRowByType(&row)) return E_FAIL;
  return WriteElementXml(out, tagTable_[row].descriptor, level);
}

bool CBasic::HoldsAnyChild(const XmlOut& out) const {
  for (IBasic* c = child_.Get(); c;) {
    if (out.Holds(c)) return true;
    CBasic* b = AsBasic(c);
    c = b ? b->NextSibling() : SiblingOf(c).Get();  // the tree keeps it
  }
  return false;
}

HRESULT CBasic::WriteElementXml(const XmlOut& out, const CXmlElementDesc& desc, LONG level) {
  // Children the document leaves out on purpose (a link whose partner is
  // not stored) are not there when it is read back: an element with no
  // other child is written as the empty element it will then be, so that
  // every later save writes it the same way.
  if (!HoldsAnyChild(out)) return WriteTagLine(*this, desc, out, level, true);
  HRESULT hr = WriteTagLine(*this, desc, out, level, false);
  if (FAILED(hr)) return hr;
  const HRESULT children = WriteChildrenXml(out, level + 1);
  hr = WriteEndTag(out, level, desc);
  return FAILED(hr) ? hr : children;
}

HRESULT CBasic::LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) {
  if (!tag) return E_POINTER;
  return Guarded([&] {
    std::size_t row = 0;
    if (!FindTagRowByWideTag(tag, &row)) return E_FAIL;
    SetType(tagTable_[row].type);
    SetMainType(StartingMainType());
    const HRESULT hr = tagTable_[row].descriptor.Apply(*this, attributes);
    MarkShownChanged();
    return hr;
  });
}

// --- links ------------------------------------------------------------------------

bool CBasic::FindTagRowByWideTag(const OLECHAR* tag, std::size_t* row) const {
  // Tags are short ASCII: one read per element needs no string made for it.
  char ascii[64];
  std::size_t n = 0;
  for (; n < sizeof ascii && tag[n] != 0 && tag[n] < 0x80; ++n) ascii[n] = static_cast<char>(tag[n]);
  if (tag[n] == 0) return FindTagRowByTag(std::string_view(ascii, n), row);
  return FindTagRowByTag(kvo::sys::WideToAnsi(tag), row);
}

HRESULT CBasic::ResolveLinks(IXmlIdMap* map) {
  if (!map) return E_POINTER;
  auto resolve = [&](LONG id, int which) {
    if (id == -1) return;
    IBasic* target = nullptr;
    if (FAILED(map->Lookup(id, &target))) target = nullptr;
    StoreLink(which, target);
  };
  resolve(pendingLink1Id_, 1);
  resolve(pendingLink2Id_, 2);
  return S_OK;
}

}  // namespace kvo::server
