#pragma once
// CBasic: the base of every project element. It keeps the element's data
// (texts, type numbers, flags, icon, help id, unique id), its place in the
// project tree, its two cross links, the editor document and the simulator,
// and implements IBasic, IIdent and ISysInfo. Element classes state only
// their overrides.
//
// Threads: the editor's main thread changes the tree; the simulation
// thread and the image compiler read it. The texts and numbers can be
// written by one thread while another reads them, so they are guarded by a
// per-element lock (numbers are atomic). The lock is never held while
// another element is called.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kvo/com/ComPtr.h"
#include "kvo/com/Object.h"
#include "kvo/interfaces/DomaroDoc.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/ServerInterfaces.h"
#include "kvo/server/TagTable.h"

namespace kvo::server {

class CRes;
class XmlOut;

// The lock over one element's data: recursive, as a class may call its own
// getters while holding it, and 12 bytes where a recursive mutex takes 40
// (a project holds tens of thousands of elements, each with its lock).
// Waiting threads sleep on the state word.
class ElementLock {
 public:
  ElementLock() = default;
  ElementLock(const ElementLock&) = delete;
  ElementLock& operator=(const ElementLock&) = delete;

  void lock();
  bool try_lock();
  void unlock();

 private:
  // Out of line, so that every library that derives an element class
  // names its threads alike.
  bool Reenter();
  void Wait(std::uint32_t seen);

  std::atomic<std::uint32_t> state_{0};  // free, held, or held with waiters
  std::atomic<std::uint32_t> owner_{0};  // the holder thread's tag, 0 when free
  std::uint32_t depth_ = 0;              // written by the holder only
};

class CBasic : public kvo::com::ComObject<IBasic, IIdent, ISysInfo, IPersistElement, ITreeStamp> {
 public:
  // Answered with the element's IBasic, which is its CBasic: AsBasic asks
  // for it first thing, before the interface lists and without a cast
  // through the class hierarchy (it runs for every link on a read).
  static constexpr IID selfIid = kvo::com::MakeGuid("{8B1D2E64-5F0A-4C7B-A3E9-16D4C0F7B251}");
  // The same answer without a reference for the caller: AsBasic only
  // borrows the pointer its caller holds, and a save asks for every element
  // (an AddRef and a Release for nothing are two locked instructions each
  // time). Asked by AsBasic alone; never handed to anything that keeps it.
  static constexpr IID borrowedSelfIid = kvo::com::MakeGuid("{3F6C9A21-7D4E-4B8A-9C15-E2A7B0D4F863}");
  HRESULT QueryInterface(REFIID riid, void** ppv) override;

  // While a document is written the tree holds still: the writer walks it
  // by plain pointers, and nothing changes it on the writing thread until
  // the document is done. What an element works out from its place (a
  // terminal's identifier, asked for its own tag and for every link to
  // it) may then be kept for the rest of that while. The writer opens one
  // of these for each document; StillRound is nonzero, and the same, on
  // that thread for as long as it is open, and 0 elsewhere and outside.
  class StillTree {
   public:
    StillTree();
    ~StillTree();
    StillTree(const StillTree&) = delete;
    StillTree& operator=(const StillTree&) = delete;

   private:
    std::uint64_t outer_;
  };
  static std::uint64_t StillRound();

  // --- IDispatch (IBasic is dual) ---
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, char16_t** names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep, UINT* argErr) override;

  // --- IBasic ---
  HRESULT get_Icon(LONG* icon) override;
  HRESULT put_Icon(LONG icon) override;
  HRESULT get_Text(BSTR* text) override;
  HRESULT put_Text(BSTR text) override;
  HRESULT get_Parent(IBasic** parent) override;
  HRESULT put_Parent(IBasic* parent) override;
  HRESULT get_Child(IBasic** child) override;
  HRESULT put_Child(IBasic* child) override;
  HRESULT get_Sibling(IBasic** sibling) override;
  HRESULT put_Sibling(IBasic* sibling) override;
  HRESULT get_PrevSibling(IBasic** prevSibling) override;
  HRESULT put_PrevSibling(IBasic* prevSibling) override;
  HRESULT InsertChild(IBasic* pChild, IBasic* pInsertBeforeChild) override;
  HRESULT InsertSibling(IBasic* pSibling, IBasic* pInsertBeforeSibling) override;
  HRESULT Delete() override;
  HRESULT NotifyDelete(LONG first) override;
  HRESULT Remove() override;
  HRESULT UnDelete() override;
  HRESULT NotifyUnDelete(LONG first) override;
  HRESULT id() override { return S_OK; }
  HRESULT get_type(LONG* type) override;
  HRESULT put_type(LONG type) override;
  HRESULT get_flags(LONG* flags) override;
  HRESULT put_flags(LONG flags) override;
  HRESULT get_MainType(LONG* mainType) override;
  HRESULT put_MainType(LONG mainType) override;
  HRESULT get_Note(BSTR* note) override;
  HRESULT put_Note(BSTR note) override;
  HRESULT get_DefaultText(BSTR* text) override;
  HRESULT put_DefaultText(BSTR text) override;
  HRESULT get_IniString(BSTR* text) override;
  HRESULT put_IniString(BSTR text) override;
  HRESULT InsertSiblingAfter(IBasic* pSibling, IBasic* pInsertAfterSibling) override;
  HRESULT get_Link(IBasic** link) override;
  HRESULT put_Link(IBasic* link) override;
  HRESULT get_Value(BSTR* value) override;
  HRESULT put_Value(BSTR value) override;
  HRESULT get_HelpID(LONG* helpId) override;
  HRESULT put_HelpID(LONG helpId) override;
  HRESULT get_COM_ID(BSTR* text) override;
  HRESULT put_COM_ID(BSTR text) override;
  HRESULT get_LibID(LONG*) override { return S_OK; }
  HRESULT put_LibID(LONG) override { return S_OK; }
  HRESULT GetTipText(LONG tipFlags, BSTR* pVal) override;
  HRESULT GetChildCount(LONG* count) override;
  HRESULT GetChildIndex(IBasic* pChild, LONG* index) override;
  HRESULT GetFirst(LONG type, IBasic** pItem) override;
  HRESULT get_Link2(IBasic** link) override;
  HRESULT put_Link2(IBasic* link) override;
  HRESULT GetNextSiblingType(LONG type, IBasic** pItem) override;
  HRESULT WarnBeforeDelete(BSTR* pWarning, LONG* warn) override;
  HRESULT GetRefCount(ULONG* refCount) override;
  HRESULT UnRemove() override;
  HRESULT SetFlag(LONG flags) override;
  HRESULT ResetFlag(LONG flags) override;
  HRESULT SwapData(LONG flags, IBasic* pSource) override;
  HRESULT GetFirstOfTwo(LONG type1, LONG type2, IBasic** pItem) override;
  HRESULT SearchText(BSTR text, IBasic** pItem) override;
  HRESULT GetTreeInfo(LONG mode, LONG* pType, LONG* pFlags, LONG* pIcon, LONG* pOverlay, BSTR* pTreeText,
                      IBasic** pChild, IBasic** pSibling) override;
  HRESULT GetNextItem(IBasic* pStop, IBasic** pNext) override;
  HRESULT GetFirstSibling(IBasic* pStop, IBasic** pFirst) override;
  HRESULT GetLevel(LONG type, LONG* level) override;
  HRESULT GetStateIcon(LONG viewMode, LONG* icon) override;
  HRESULT EditProp(IUnknown*, LONG*) override { return S_OK; }
  HRESULT RunTimeInitialize(IUnknown* pDoc) override { return SetDocumentPtr(pDoc); }
  HRESULT get_Properties(BSTR* properties) override;
  HRESULT put_Properties(BSTR properties) override;
  HRESULT GetFormattedText(LONG flags, BSTR* pText) override;
  HRESULT GetSubNote(LONG index, BSTR* pSubNote) override;
  HRESULT PutSubNote(LONG index, BSTR subNote) override;
  HRESULT SetSimPtr(ISimulator* pSimulator) override;
  HRESULT Accept(IVisitor* pVisitor, LONG* route) override;

  // --- IIdent ---
  HRESULT GetID(LONG* id) override;
  HRESULT SetID(LONG id) override;

  // --- ISysInfo ---
  HRESULT Event(LONG event) override;
  HRESULT SetDocumentPtr(IUnknown* pDocument) override;

  // --- IPersistElement ---
  // The text record most classes share: the class identifier, the record
  // version, Text, DefaultText, IniString, Value, Note, type, MainType,
  // flags, Icon, HelpID, then the class's further fields (SaveFields).
  HRESULT Load(IArchive* archive) override;
  HRESULT Save(IArchive* archive) override;
  HRESULT ResetDeclared() override;
  // The XML document: the declaration of the element's tag (once per
  // document, with its literal defaults taken from the first element of
  // the tag written in the process), then the children's; the element's
  // line or lines with its children's in between. E_FAIL when the element
  // has no tag row; S_FALSE when the element was written but something
  // below it was left out.
  HRESULT WriteDtd(IArchive* writer, LONG level) override;
  HRESULT WriteXml(IArchive* writer, LONG level) override;
  // The shared pattern: the tag's row gives the type, MainType starts at
  // StartingMainType(), the row's descriptor applies the attributes.
  HRESULT LoadXml(const OLECHAR* tag, IXmlAttributes* attributes) override;
  HRESULT ResolveLinks(IXmlIdMap* map) override;

  // --- ITreeStamp ---
  HRESULT GetTreeStamp(ULONGLONG* stamp) override;

  // --- class operations ---
  // The class identifier of the element's class.
  virtual const CLSID& ClassId() const = 0;
  // Replaces "%PT", "%CT", "%LPT", "%LCT" and "%L2PT" by the formatted
  // texts of the parent, first child, Link's parent, Link's first child
  // and Link2's parent.
  virtual std::string ExpandPlaceholders(std::string text, LONG flags);
  // Replaces "%0" to "%30" by the sub-notes.
  std::string ExpandNoteFields(std::string text) const;
  // Lets the descriptor of the element's tag row take its literal defaults
  // from this element, the first time for that row in the process; false
  // when the element's type has no row.
  virtual bool DescribeTag();
  // The first row of the tag table whose type is the element's or 0.
  virtual bool FindTagRowByType(std::size_t* row) const;
  // The first row with exactly that tag.
  virtual bool FindTagRowByTag(std::string_view tag, std::size_t* row) const;
  // The same for the reader's wide tag, a plain zero-ended string.
  bool FindTagRowByWideTag(const OLECHAR* tag, std::size_t* row) const;
  // The element's own tree walker, created on first use; null when the
  // walker class cannot be created.
  IVisitAll* GetWalker();
  // Both null, or the same object.
  static bool IsSameObject(IUnknown* a, IUnknown* b);
  // The element's resource layer; null for an element without one.
  virtual CRes* AsRes() { return nullptr; }

  // An element that keeps a plain pointer to this one registers here (once
  // per pointer) and is told through ForgetElement when this one goes.
  void AddDependent(CBasic* holder);
  void RemoveDependent(CBasic* holder);

  IBasic* Self() { return static_cast<IBasic*>(this); }

  // The tree stamp of this element and what lies below it.
  std::uint64_t OwnTreeStamp() const { return treeStamp_.load(std::memory_order_acquire); }

  // Moves the tree stamp of this element and of every element above it:
  // something this element shows in a tree, or its place, changed. Called
  // after the change, from any thread.
  void MarkShownChanged();

  // An element the file reader is building is reachable from no tree pane
  // and no other thread until the reader hands the finished tree over: its
  // changes move no stamps (the stamp it was made with is new to every
  // pane) and take no lock. Set and cleared by the reading thread only,
  // before the tree is handed over. So is an element being constructed,
  // until its factory's FinalConstruct.
  void SetBeingRead(bool reading) { beingRead_ = reading; }
  // For a reader about to set it on many elements that lie scattered in
  // memory: asks for the mark's cache line ahead.
  void PrefetchBeingRead() const { __builtin_prefetch(&beingRead_); }
  // For a reader about to link elements that lie scattered in memory to
  // this one: asks ahead for the cache lines a link touches (the identity
  // and count at the start, the dependents and the mark at the end of the
  // element base, and what follows it, where a resource keeps its clients).
  void PrefetchAsLinkTarget() const {
    __builtin_prefetch(this);
    __builtin_prefetch(&dependents_);
    __builtin_prefetch(&beingRead_);
    __builtin_prefetch(reinterpret_cast<const char*>(this) + sizeof(CBasic) + 16);
  }
  // The element is complete and may be shared from here on.
  HRESULT FinalConstruct() override;
  // The file reader's attaching of an element of this library it made,
  // whose reference the tree takes over: as the first child of this
  // element, which has none yet, or as the sibling after this one, the
  // last of its chain. What InsertChild and InsertSiblingAfter do there,
  // without an interface call per pointer.
  void AttachFirstChildRead(kvo::com::ComPtr<IBasic> child);
  void AttachNextRead(kvo::com::ComPtr<IBasic> next);

  // --- the element's data, for the element classes ---
  std::string Text() const;
  void SetText(std::string text);
  std::string Note() const;
  void SetNote(std::string note);
  // PutSubNote for a Windows-1252 text.
  void SetSubNote(LONG index, std::string subNote);
  std::string DefaultText() const;
  void SetDefaultText(std::string text);
  std::string IniString() const;
  void SetIniString(std::string text);
  std::string Value() const;
  // Stores Value without the value layer's refresh.
  void SetValueText(std::string value);
  // The texts without a copy, for a reader holding DataLock (the XML
  // writer takes it once per element line); valid while it is held.
  std::unique_lock<ElementLock> DataLock() const { return LockData(); }
  std::string_view TextView() const { return text_; }
  std::string_view NoteView() const { return note_; }
  std::string_view IniStringView() const { return iniString_; }
  std::string_view ValueView() const { return value_; }
  LONG Type() const { return type_.load(std::memory_order_relaxed); }
  void SetType(LONG type) {
    if (StoreShown(type_, type)) MarkShownChanged();
  }
  LONG MainType() const { return mainType_.load(std::memory_order_relaxed); }
  void SetMainType(LONG mainType) { mainType_.store(mainType, std::memory_order_relaxed); }
  ULONG Flags() const { return flags_.load(std::memory_order_relaxed); }
  bool HasFlag(ULONG bits) const { return (Flags() & bits) != 0; }
  LONG Icon() const { return icon_.load(std::memory_order_relaxed); }
  LONG IconOffset() const { return iconOffset_.load(std::memory_order_relaxed); }
  void SetIconOffset(LONG offset) {
    if (StoreShown(iconOffset_, offset)) MarkShownChanged();
  }
  LONG Id() const { return id_.load(std::memory_order_relaxed); }
  LONG RecordVersion() const { return recordVersion_; }
  void SetRecordVersion(LONG v) { recordVersion_ = v; }
  ULONG Overlay() const { return overlay_.load(std::memory_order_relaxed); }
  void SetOverlay(ULONG overlay) {
    if (StoreShown(overlay_, overlay)) MarkShownChanged();
  }
  LONG PendingLink1Id() const { return pendingLink1Id_; }
  LONG PendingLink2Id() const { return pendingLink2Id_; }
  void SetPendingLinkIds(LONG link1, LONG link2) {
    pendingLink1Id_ = link1;
    pendingLink2Id_ = link2;
  }

  // Tree and link pointers without references.
  IBasic* ParentPtr() const { return parent_; }
  IBasic* FirstChild() const { return child_.Get(); }
  IBasic* NextSibling() const { return sibling_.Get(); }
  IBasic* PrevSiblingPtr() const { return prevSibling_; }
  IBasic* LinkPtr() const { return link_.load(std::memory_order_acquire); }
  IBasic* Link2Ptr() const { return link2_.load(std::memory_order_acquire); }
  ISimulator* Simulator() const { return simulator_.load(std::memory_order_acquire); }
  IDomaroDoc* Document() const { return document_.Get(); }

 protected:
  CBasic();
  ~CBasic() override;

  HRESULT QueryExtra(REFIID riid, void** ppv) override;

  // Stores a number the tree shows; true when it changed and the stamps
  // must move. An element nobody else reaches yet has no change to show
  // and needs no atomic exchange.
  template <class T>
  bool StoreShown(std::atomic<T>& field, T value) {
    if (beingRead_) {
      field.store(value, std::memory_order_relaxed);
      return false;
    }
    return field.exchange(value, std::memory_order_relaxed) != value;
  }

  // The lock over the element's texts (and the value layer's values).
  // Recursive, so a class may call its own getters while holding it.
  std::unique_lock<ElementLock> LockData() const {
    if (beingRead_) return std::unique_lock(dataLock_, std::defer_lock);
    return std::unique_lock(dataLock_);
  }

  // The class's tag table, shared by all its elements (its rows are
  // declared when the first element of the class sets it).
  void SetTagTable(ElementTagTable& table) {
    tagTable_ = table.Rows();
    rowOfType_.store(kNoRow, std::memory_order_relaxed);
  }
  std::span<TagRow> TagTable() const { return tagTable_; }

  // The text record: the version Save writes; the fields after HelpID
  // (default: the unique id); their reading by version (default: version 1
  // ends after HelpID, version 2 reads the unique id, any other is E_FAIL).
  virtual LONG TextRecordVersion() const { return 2; }
  virtual HRESULT SaveFields(IArchive* archive);
  virtual HRESULT LoadFields(IArchive* archive, LONG version);
  // MainType given by LoadXml before the attributes are applied.
  virtual LONG StartingMainType() const { return 0; }

  // WriteDtd and WriteXml for a document at hand: an element of this
  // library writes the elements below it through these, without an
  // interface call and a look-up of the document per element. A class
  // with its own XML form overrides these, not the interface methods.
  virtual HRESULT WriteDtdTo(const XmlOut& out, LONG level);
  virtual HRESULT WriteXmlTo(const XmlOut& out, LONG level);
  // Pieces of the XML writing for classes with their own WriteDtdTo or
  // WriteXmlTo. The declaration block of a row, unless the document has it
  // already; the children's declarations or element lines at a level
  // (S_FALSE when one of them, or something below it, was left out).
  HRESULT DeclareRow(const XmlOut& out, TagRow& row);
  // The element's tag line under this description, with its children's
  // lines and its end tag when the document holds any of its children.
  HRESULT WriteElementXml(const XmlOut& out, const CXmlElementDesc& desc, LONG level);
  // Whether the document holds at least one child of this element.
  bool HoldsAnyChild(const XmlOut& out) const;
  HRESULT WriteChildrenDtd(const XmlOut& out, LONG level);
  HRESULT WriteChildrenXml(const XmlOut& out, LONG level);

  // Stores a cross link (which: 1 Link, 2 Link2) without registration. The
  // target learns who refers to it, so that its destruction clears the
  // link instead of leaving it dangling.
  void StoreLink(int which, IBasic* target);
  // The same for a target whose element base the caller has at hand (null
  // for one of another library).
  void StoreLink(int which, IBasic* target, CBasic* targetBasic);

  // Called when an element that this one holds a plain pointer to (and
  // registered with AddDependent) goes away: drop every pointer to it. The
  // base clears Link and Link2.
  virtual void ForgetElement(IBasic* gone);

  // Whether GetTreeInfo answers from fields whose every change moves the
  // tree stamp (this base's, and those a class marks with
  // MarkShownChanged), so that a pane need not read what lies below an
  // element whose stamp stayed. A class that shows anything else (other
  // elements' texts) answers false.
  virtual bool TreeInfoFromBaseFields() const { return true; }
  // The stamp of what this element shows (its tree information and its
  // formatted text), which a pane keeps to read the element again only
  // when it moved. Where that follows other elements too, a class mixes
  // their stamps into its own; a class that cannot say answers a new
  // number at every call. The base: its tree stamp when its tree
  // information comes from its base fields alone, else a new number.
  virtual std::uint64_t ShownStamp();
  // A number no stamp had before: what it stands for must be read again.
  static std::uint64_t FreshShownStamp();
  // One stamp for two: moves when either moves.
  static std::uint64_t MixShownStamps(std::uint64_t a, std::uint64_t b);
  // The shown stamp of any element: a new number for one of another
  // library, which cannot say.
  static std::uint64_t ShownStampOf(IBasic* element);
  // Adds the value layer's text (the element's tree text with the flags'
  // decorations) and overlay; the base adds nothing.
  virtual void DecorateTreeInfo(LONG mode, std::string& text, LONG& icon, LONG& overlay) {}
  // Hands GetTreeInfo's answers out: the text, icon and overlay the class
  // worked out, with its type, flags and the next elements to walk
  // (without a reference for the caller).
  HRESULT PutTreeInfo(const std::string& text, LONG icon, LONG overlay, LONG* pType, LONG* pFlags, LONG* pIcon,
                      LONG* pOverlay, BSTR* pTreeText, IBasic** pChild, IBasic** pSibling);
  // The "%P" / "%S" template of logic elements; the base leaves text as it is.
  virtual std::string ExpandLogicTemplate(std::string text) { return text; }

 private:
  // The walk of Accept, along the chain without recursion per sibling.
  void Walk(IVisitor* visitor, LONG* route);

  std::atomic<LONG> id_{-1};
  LONG recordVersion_ = -1;
  std::atomic<ULONG> overlay_{0};
  std::atomic<LONG> helpId_{0};
  std::atomic<LONG> type_{0};
  std::atomic<LONG> mainType_{0};
  std::string text_, note_, iniString_, value_;
  // Texts few elements set, allocated when one is: null is "" for the
  // default text and "?" for the COM id.
  struct RareTexts {
    std::string defaultText;
    std::string comId{"?"};
  };
  std::unique_ptr<RareTexts> rare_;
  const std::string& DefaultTextLocked() const;
  void SetDefaultTextLocked(std::string text);
  std::atomic<LONG> icon_{0};
  kvo::com::ComPtr<IBasic> child_;
  kvo::com::ComPtr<IBasic> sibling_;
  IBasic* prevSibling_ = nullptr;
  IBasic* parent_ = nullptr;
  std::atomic<IBasic*> link_{nullptr};
  std::atomic<IBasic*> link2_{nullptr};
  LONG pendingLink1Id_ = -1;
  LONG pendingLink2Id_ = -1;
  std::atomic<ULONG> flags_{0};
  std::atomic<LONG> iconOffset_{0};
  kvo::com::ComPtr<IDomaroDoc> document_;
  kvo::com::ComPtr<IVisitAll> walker_;
  std::atomic<ISimulator*> simulator_{nullptr};
  std::span<TagRow> tagTable_;
  // The last answer of FindTagRowByType, as type (high half) and row (low
  // half): a save asks it for every element several times over.
  static constexpr std::uint64_t kNoRow = ~std::uint64_t{0};
  mutable std::atomic<std::uint64_t> rowOfType_{kNoRow};
  // Elements holding plain pointers to this one (once per pointer).
  std::vector<CBasic*> dependents_;
  std::atomic<std::uint64_t> treeStamp_;
  mutable ElementLock dataLock_;
  bool beingRead_ = true;  // until FinalConstruct
};

// Asks for the memory of an element before a walk over many of them reads
// it. The elements of a project lie scattered over the heap, and a save or
// a read's link resolution touches nearly all of one: the element base
// alone spans six cache lines (seven at the heap's alignment), its class's
// own fields follow, about ten in all. Asked all at once, the lines come in
// together instead of one after the other as the fields are read. Asking
// never faults.
inline void PrefetchElement(const CBasic* element) {
  if (!element) return;
  constexpr std::size_t kElementLines = 10;
  const auto* p = reinterpret_cast<const char*>(element);
  for (std::size_t line = 0; line < kElementLines; ++line) __builtin_prefetch(p + 64 * line);
}

// The CBasic behind an interface pointer of an element of this library;
// null for anything else.
CBasic* AsBasic(IUnknown* p);

// Text fields through an archive, as Windows-1252 bytes.
HRESULT WriteText(IArchive* archive, std::string_view text);
HRESULT ReadText(IArchive* archive, std::string& text);

}  // namespace kvo::server
