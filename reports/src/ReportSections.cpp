/*
 * Builds the report sections from the project tree and offers each as a COM object with a
 * MakeReport method. MakeSectionReport makes the table object for a kind and runs it; the table
 * layer then calls TableBody for the rows. Most sections let the model's walker find elements by a
 * rule, fill the cells of the row template for each, and add the row under a sort key. The cells
 * are shared state that the next row overwrites, so a row must be built or added before the next
 * one is filled. The function block list walks the tree itself and keeps tree order.
 */
#include "kvo/print/ReportSections.h"

#include <new>
#include <set>
#include <vector>

#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/KvoPrint.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/ui/Strings.h"

namespace kvo::print {

using kvo::com::Bstr;
using kvo::com::ComPtr;

namespace {

// In-process, handler, local and remote servers.
constexpr CLSCTX kModelContext = 23;
constexpr LONG kWalkRoute = 1;

// The walker rules below spell some of these numbers as text, such as "{(T='75'76')}", so a
// changed number must be changed in the rules too.
constexpr LONG kInputModule = 75;
constexpr LONG kOutputModule = 76;
constexpr LONG kFunctionBlock = 40;
constexpr LONG kProgramsFolder = 38;
constexpr LONG kOutgoingProxy = 46;

// Throws instead of answering 0, because callers choose prefixes, emphasis and branches by the
// type.
LONG TypeOf(IBasic* e) {
  LONG type = 0;
  if (FAILED(e->get_type(&type))) throw SectionError("cannot read the element's type");
  return type;
}

// The result code is not looked at: an empty pointer ends the loops over children, whether there
// is no child or the call gave none.
ComPtr<IBasic> FirstChild(IBasic* e) {
  ComPtr<IBasic> c;
  e->get_Child(c.ReleaseAndGetAddressOf());
  return c;
}

ComPtr<IBasic> NextSibling(IBasic* e) {
  ComPtr<IBasic> s;
  e->get_Sibling(s.ReleaseAndGetAddressOf());
  return s;
}

// Collects the children before any is handled, so the caller's loop does not depend on the sibling
// links while it works.
std::vector<ComPtr<IBasic>> Children(IBasic* e) {
  std::vector<ComPtr<IBasic>> children;
  for (auto c = FirstChild(e); c; c = NextSibling(c.Get())) children.push_back(c);
  return children;
}

// The elements the project model's walker finds from the root by a rule.
std::vector<ComPtr<IBasic>> Visit(IBasic* root, const char* rule) {
  ComPtr<IVisitAll> walker;
  if (FAILED(CoCreateInstance(kvo::server::CLSID_VisitAll, nullptr, kModelContext, IVisitAll::iid, walker.PutVoid())) ||
      !walker)
    throw SectionError("the project model's walker cannot be made");
  // The walker gathers its finds in start; GetCount and GetItem only make sense after it.
  if (FAILED(walker->start(root, kWalkRoute, Bstr::FromAnsi(rule).Get()))) throw SectionError("the walk cannot start");
  LONG count = 0;
  if (FAILED(walker->GetCount(&count))) throw SectionError("the walk gives no count");
  std::vector<ComPtr<IBasic>> found;
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IBasic> e;
    walker->GetItem(i, e.ReleaseAndGetAddressOf());
    // An index that gives no element is left out, so the result can be shorter than count.
    if (e) found.push_back(std::move(e));
  }
  return found;
}

// Runs `handle` for each element; an error while one element is handled
// ends that element only.
template <class Handle>
void ForEachGuarded(const std::vector<ComPtr<IBasic>>& elements, Handle handle) {
  // SectionError is a std::exception too, so a missing cell or an unreadable type inside `handle`
  // costs only this element. Rows it added before the error stay.
  for (const auto& e : elements) {
    try {
      handle(e.Get());
    } catch (const std::exception&) {
    }
  }
}

// The prefix is markup and goes in front of both texts, while the value itself is escaped only in
// html. Sorting by this key therefore sets input and output addresses apart.
CElementText AddressOf(IBasic* module) {
  const std::string prefix = TypeOf(module) == kOutputModule ? "E<sub>out</sub>" : "E<sub>in</sub>";
  const CElementText value = CReportTable::ValueOf(module);
  return {prefix + value.key, prefix + value.html};
}

// The tree texts of an element's children joined with "<br>" (HTML).
std::string LinkedText(IBasic* e) {
  std::string text;
  for (const auto& c : Children(e)) {
    if (!text.empty()) text += "<br>";
    text += CReportTable::TreeTextOf(c.Get()).html;
  }
  // The empty marker lets SetCell show its dash for an element without children.
  return text.empty() ? "&nbsp;" : text;
}

// The part of a terminal's tree text after its only "." (as it stands).
std::string TerminalNumber(IBasic* terminal) {
  // "3.07" gives "07"; "3" and "1.2.3" give the empty marker, since neither has exactly one dot.
  const std::string tree = CReportTable::TreeTextOf(terminal).key;
  const std::size_t dot = tree.find('.');
  if (dot == std::string::npos || tree.find('.', dot + 1) != std::string::npos) return "&nbsp;";
  return tree.substr(dot + 1);
}

// --- the sections ---------------------------------------------------------------

// A section that visits the elements its rule finds, each under its own
// guard, when the row template has the cells it needs; its rows come sorted
// by key unless it says otherwise.
class CVisitingSection : public CReportTable {
 public:
  CVisitingSection(const std::string& path, IUnknown* source, std::size_t minimumCells, const char* rule)
      : CReportTable(path, source), minimumCells_(minimumCells), rule_(rule) {}

 protected:
  std::string TableBody() override {
    // With too few cells the table stays empty and the walk is not made at all.
    if (CellCount() < minimumCells_) return {};
    // Visit runs before the guard begins, so a walker that cannot be made or started ends the
    // whole section, unlike an error in Element.
    ForEachGuarded(Visit(Root(), rule_), [&](IBasic* e) { Element(e); });
    return Rows();
  }
  virtual void Element(IBasic* e) = 0;
  virtual std::string Rows() { return RowsSorted(true); }

 private:
  std::size_t minimumCells_;
  // Only the pointer is kept, so the rule must be a string that outlives the section; the callers
  // pass literals.
  const char* rule_;
};

// ReportInput and ReportOutput: one row per terminal, the module's cells
// merged over its terminals; not sorted.
class CInputSection : public CVisitingSection {
 public:
  CInputSection(const std::string& path, IUnknown* source, const char* rule) : CVisitingSection(path, source, 3, rule) {}

 protected:
  // Builds the rows directly into text_ instead of through AddRow. A module with three terminals
  // gives one row with the merged cells and two without, and RowSpanPass then gets the count 3.
  void Element(IBasic* module) override {
    long count = 0;
    try {
      SetCell(0, AddressOf(module));
      SetCell(1, TextOf(module));
      SetIncludeMerged(true);
      for (const auto& terminal : Children(module)) {
        SetCell(2, TreeTextOf(terminal.Get()));
        SubNoteCells(3, terminal.Get());
        text_ += BuildRow();
        // Raised only after the row is in the text, so that count matches the rows written even
        // when the next terminal fails.
        ++count;
        SetIncludeMerged(false);
      }
    } catch (...) {
      // The rows already written still get their merge count, so the next
      // module's count does not land in them.
      text_ = RowSpanPass(count, std::move(text_));
      // Passed on so that ForEachGuarded drops the rest of this module and goes on with the next.
      throw;
    }
    text_ = RowSpanPass(count, std::move(text_));
  }
  std::string Rows() override { return std::move(text_); }

 private:
  std::string text_;
};

// One row per terminal of input and output modules together, with the output rows emphasised. The
// row template must hold the sub-note cells first and then three more, for the terminal, the
// module and the address.
class CInOutSection : public CVisitingSection {
 public:
  CInOutSection(const std::string& path, IUnknown* source) : CVisitingSection(path, source, 3, "{(T='75'76')}") {}

 protected:
  void Element(IBasic* module) override {
    const bool output = TypeOf(module) == kOutputModule;
    const CElementText moduleText = TextOf(module);
    const CElementText address = AddressOf(module);
    for (const auto& terminal : Children(module)) {
      std::string key;
      // The key takes its parts in the order of the template's cells. Sub-notes A, B and C in
      // columns 1, 2 and 3 begin it as "A\B\C", and the loop below adds tree text, module text and
      // address.
      std::size_t i = SubNoteCells(0, terminal.Get(), output, [&](long column, const std::string& value) {
        if (column == 1) key += value;
        if (column == 2 || column == 3) key += "\\" + value;
      });
      for (const CElementText& text : {TreeTextOf(terminal.Get()), moduleText, address}) {
        SetCell(i++, text, output);
        key += "\\" + text.key;
      }
      AddRow(key);
    }
  }
};

// One row per terminal: its sub-notes, its tree text and the texts linked to it. Inputs need one
// cell more than outputs and also sort by sub-note column 4.
class CProgramSection : public CVisitingSection {
 public:
  CProgramSection(const std::string& path, IUnknown* source, bool input)
      : CVisitingSection(path, source, input ? 3 : 2, input ? "{(T='75')}" : "{(T='76')}"), input_(input) {}

 protected:
  void Element(IBasic* module) override {
    for (const auto& terminal : Children(module)) {
      std::string key;
      std::size_t i = SubNoteCells(0, terminal.Get(), false, [&](long column, const std::string& value) {
        if (column == 1) key += value;
        if (column == 3 || (input_ && column == 4)) key += "\\" + value;
      });
      const CElementText tree = TreeTextOf(terminal.Get());
      SetCell(i, tree);
      key += "\\" + tree.key;
      // The linked texts are shown but stay out of the key, so they do not affect the order.
      SetCell(i + 1, LinkedText(terminal.Get()));
      AddRow(key);
    }
  }

 private:
  bool input_;
};

class CTilslutningKompSection : public CVisitingSection {
 public:
  CTilslutningKompSection(const std::string& path, IUnknown* source)
      : CVisitingSection(path, source, 7, "{(T='75'76')}") {}

 protected:
  void Element(IBasic* module) override {
    const bool output = TypeOf(module) == kOutputModule;
    const CElementText group = SubNoteOf(module, 2);
    const CElementText moduleText = TextOf(module);
    // The key holds the plain module value, not the address with its prefix, so inputs and outputs
    // with the same group and value sort next to each other.
    const std::string prefix = group.key + "\\" + ValueOf(module).key + "\\" + moduleText.key;
    const CElementText address = AddressOf(module);
    for (const auto& terminal : Children(module)) {
      const std::string number = TerminalNumber(terminal.Get());
      // The key keeps the number as it stands in the tree, while the cell shows it without leading
      // zeros: "007" in the key, "7" on the page.
      std::string key = prefix + "\\" + number;
      SetCell(0, group, output);
      SetCell(1, address, output);
      SetCell(2, moduleText, output);
      // The number without its leading zeros; the empty marker stays one.
      const std::string shown = number.substr(std::min(number.find_first_not_of('0'), number.size()));
      // The marker must bypass HtmlText, which would turn its "&" into "&amp;" and keep SetCell
      // from recognising it.
      SetCell(3, shown == "&nbsp;" ? shown : HtmlText(shown), output);
      SubNoteCells(4, terminal.Get(), output);
      AddRow(key);
    }
  }
};

// One row per module, not per terminal; the sub-notes are the module's own, and columns 1 and 2
// extend the key after value and text.
class CTilslutningModulSection : public CVisitingSection {
 public:
  CTilslutningModulSection(const std::string& path, IUnknown* source)
      : CVisitingSection(path, source, 7, "{(T='75'76')}") {}

 protected:
  void Element(IBasic* module) override {
    const bool output = TypeOf(module) == kOutputModule;
    SetCell(0, AddressOf(module), output);
    std::string key = ValueOf(module).key;
    const CElementText text = TextOf(module);
    SetCell(1, text, output);
    key += "\\" + text.key;
    SubNoteCells(2, module, output, [&](long column, const std::string& value) {
      if (column == 1 || column == 2) key += "\\" + value;
    });
    AddRow(key);
  }
};

class CFunktionBlokLinkSection : public CVisitingSection {
 public:
  CFunktionBlokLinkSection(const std::string& path, IUnknown* source)
      : CVisitingSection(path, source, 1, "{(T='39'40')}") {}

 protected:
  void Element(IBasic* e) override {
    LONG help = 0;
    // A help id of 0 does not count as shared, so each element without an id gets its own row.
    e->get_HelpID(&help);
    // Blocks and links of one library entry share its help id: one row.
    if (help != 0 && helpIds_.count(help)) return;
    helpIds_.insert(help);
    const std::string kind = TypeOf(e) == kFunctionBlock ? "FB: " : "FL: ";
    const CElementText tree = TreeTextOf(e);
    // The kind leads the key, so blocks and links sort as two groups, each ordered by tree text.
    std::string key = kind + tree.key;
    SetCell(0, kind + tree.html);
    SubNoteCells(1, e);
    AddRow(key);
  }
  // Each table starts with no help ids seen.
  std::string Rows() override {
    // Cleared after the visit, because the same section object can fill more than one table.
    helpIds_.clear();
    return CVisitingSection::Rows();
  }

 private:
  std::set<LONG> helpIds_;
};

// The selected function block as an indented list.
class CFunktionBlokPrintSection : public CReportTable {
 public:
  using CReportTable::CReportTable;

 protected:
  // Needs the editor's document to ask for the selection; a source that is only an element, an
  // empty selection or a selected element of another type gives an empty table. No guard stands
  // around the walk, so one unreadable element ends the section.
  std::string TableBody() override {
    ComPtr<IBasic> selected;
    if (Document()) {
      kvo::com::Variant v;
      if (SUCCEEDED(kvo::com::CallMethod(Document(), kvo::doc::GetSelected, {}, &v)) &&
          (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN))
        selected = kvo::com::QueryAs<IBasic>(v.punkVal);
    }
    if (!selected || TypeOf(selected.Get()) != kFunctionBlock) return {};
    printing_ = false;
    ended_ = false;
    // Only the block itself: the elements beside it in the tree are not part
    // of its documentation.
    Walk(selected.Get(), 0, true);
    return RowsInOrder();
  }

 private:
  // The types Walk gives a row of their own. The programs folder and the outgoing proxy are absent
  // because Walk treats them separately.
  static bool Listed(LONG type) {
    static constexpr LONG kTypes[] = {9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 23, 40, 35, 36, 37, 41};
    return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
  }

  // Goes depth first from the selected block. An element of an unlisted type gets no row, but its
  // children are still visited one level deeper, so the indentation shows their real depth.
  void Walk(IBasic* e, long level, bool first) {
    const LONG type = TypeOf(e);
    if (first && type == kFunctionBlock) printing_ = true;
    if (!printing_) return;
    if (type == kProgramsFolder) {
      // The programs folder and everything after it close the list.
      for (ComPtr<IBasic> s(e); s; s = NextSibling(s.Get())) {
        PrintRow(s.Get(), 1);
        Descendants(s.Get(), 2);
      }
      // ended_ stops the child loops of all callers up the recursion; without it, elements after
      // the folder's parent would be visited too.
      printing_ = false;
      ended_ = true;
      return;
    }
    if (Listed(type)) PrintRow(e, level);
    // What lies below an outgoing proxy is not followed, and the proxy itself is not a listed
    // type.
    if (type == kOutgoingProxy) return;
    for (auto c = FirstChild(e); c && !ended_; c = NextSibling(c.Get())) Walk(c.Get(), level + 1, false);
  }

  // Prints everything below an element whatever its type, unlike Walk, which chooses by Listed.
  void Descendants(IBasic* e, long level) {
    for (auto c = FirstChild(e); c; c = NextSibling(c.Get())) {
      PrintRow(c.Get(), level);
      Descendants(c.Get(), level + 1);
    }
  }

  void PrintRow(IBasic* e, long level) {
    const LONG type = TypeOf(e);
    LONG icon = 0;
    e->get_Icon(&icon);
    // For these two types the main type is an offset to the icon number: icon 30 with main type 2
    // shows images/32.gif.
    if (type == 101 || type == 104) {
      LONG mainType = 0;
      e->get_MainType(&mainType);
      icon += mainType;
    }
    char width[16];
    // The indentation in pixels, padded to three digits: level 0 gives "020", level 1 "040" and
    // level 4 "100".
    std::snprintf(width, sizeof width, "%03ld", 20 * level + 20);
    const bool bold = type == 30 || type == 31 || type == 32 || type == 33 || type == 38 || type == 40;
    std::string text = type == kFunctionBlock ? "<BR><BR>" : "";
    text += "<TABLE width=100% border=0><TR><TD width=";
    text += width;
    text += "> </TD><TD><font face=Arial class=Rep-cell>";
    if (type == kProgramsFolder) text += "<BR>";
    text += "<IMG CLASS=icon Src=images/" + std::to_string(icon) + ".gif>";
    if (bold) text += "<B>";
    text += TreeTextOf(e).html;
    if (bold) text += "</B>";
    text += "</font></TD></TR></TABLE>";
    // AddRow takes its key by non-const reference, so it gets a copy of the row's HTML.
    std::string key = text;
    SetCell(0, text);
    AddRow(key);
  }

  bool printing_ = false;
  bool ended_ = false;
};

// --- the COM classes --------------------------------------------------------------

template <class I>
class CSectionObject final : public kvo::com::ComObject<I> {
 public:
  // Lets script callers reach MakeReport through Invoke under id 1. The lambda may hold `this`
  // because map_ is a member and lives no longer than the object.
  explicit CSectionObject(SectionKind kind) : kind_(kind) {
    map_.Add(1, "MakeReport", [this](const kvo::com::DispArgs& args, VARIANT* result) {
      if (HRESULT hr = args.Expect(2); FAILED(hr)) return hr;
      const auto source = args.Unknown(0);
      const auto param = args.Ansi(1);
      if (!source || !param) return DISP_E_TYPEMISMATCH;
      Bstr text;
      const HRESULT hr = MakeReport(source->Get(), Bstr::FromAnsi(*param).Get(), text.Out());
      if (SUCCEEDED(hr) && result) {
        result->vt = VT_BSTR;
        // Detach hands the string to the caller's variant; without a result variant, or on
        // failure, the Bstr frees it.
        result->bstrVal = text.Detach();
      }
      return hr;
    });
  }

  HRESULT GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, char16_t** names, UINT count, LCID, DISPID* ids) override {
    return map_.GetIDsOfNames(names, count, ids);
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    return map_.Invoke(id, flags, params, result);
  }
  HRESULT MakeReport(IUnknown* lpUnk, BSTR param, BSTR* result) override {
    return MakeSectionReport(kind_, lpUnk, param, result);
  }

 private:
  SectionKind kind_;
  kvo::com::DispatchMap map_;
};

template <class I>
HRESULT Create(SectionKind kind, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  auto* p = new (std::nothrow) CSectionObject<I>(kind);
  if (!p) return E_OUTOFMEMORY;
  // This reference keeps the object alive during QueryInterface. After the Release it belongs to
  // the caller alone, or is destroyed when riid is not supported.
  p->AddRef();
  const HRESULT hr = p->QueryInterface(riid, ppv);
  p->Release();
  return hr;
}

}  // namespace

std::unique_ptr<CReportTable> MakeSectionTable(SectionKind kind, const std::string& path, IUnknown* source) {
  switch (kind) {
    case SectionKind::Header:
      return std::make_unique<CReportTable>(path, source);
    case SectionKind::Input:
      return std::make_unique<CInputSection>(path, source, "{(T='75')}");
    case SectionKind::Output:
      return std::make_unique<CInputSection>(path, source, "{(T='76')}");
    case SectionKind::InOut:
      return std::make_unique<CInOutSection>(path, source);
    case SectionKind::ProgramInput:
      return std::make_unique<CProgramSection>(path, source, true);
    case SectionKind::ProgramOutput:
      return std::make_unique<CProgramSection>(path, source, false);
    case SectionKind::TilslutningKomp:
      return std::make_unique<CTilslutningKompSection>(path, source);
    case SectionKind::TilslutningModul:
      return std::make_unique<CTilslutningModulSection>(path, source);
    case SectionKind::FunktionBlokLink:
      return std::make_unique<CFunktionBlokLinkSection>(path, source);
    case SectionKind::FunktionBlokPrint:
      return std::make_unique<CFunktionBlokPrintSection>(path, source);
  }
  return nullptr;
}

// Turns exceptions into result codes, since none may cross the COM boundary. A SectionError keeps
// its own code, which lets the page generator tell a missing time stamp from other failures. The
// result is set to null first, so a failed call leaves no stale pointer.
HRESULT MakeSectionReport(SectionKind kind, IUnknown* source, BSTR param, BSTR* result) {
  if (!result) return E_POINTER;
  *result = nullptr;
  try {
    auto section = MakeSectionTable(kind, kvo::com::BstrToAnsi(param), source);
    std::string text;
    // The bool is not needed: a template that cannot be read leaves the text empty, which is a
    // valid answer.
    section->MakeSection(text);
    *result = kvo::com::AllocBstrFromAnsi(text);
    return S_OK;
  } catch (const SectionError& e) {
    return e.Code();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

HRESULT CreateSection(SectionKind kind, REFIID riid, void** ppv) {
  // This kind answers its own interface; the page generator asks an object for both, so either
  // works there.
  if (kind == SectionKind::FunktionBlokPrint) return Create<IReportFunktionBlokPrint>(kind, riid, ppv);
  return Create<IReportHeader>(kind, riid, ppv);
}

}  // namespace kvo::print
