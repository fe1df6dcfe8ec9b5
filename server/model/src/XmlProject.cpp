// The XML project reader on expat. The files declare ISO-8859-1 but hold
// Windows-1252 bytes, so the parser is made for "windows-1252", a table
// handed to expat through its unknown-encoding handler. Attributes that an
// element omits come from the document's own declarations (the writer
// leaves out values equal to their declared defaults); expat reports them
// with the others.

#include "XmlProject.h"

#include <expat.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kvo/server/Guarded.h"
#include "kvo/com/Object.h"
#include "kvo/interfaces/ElementTypes.h"
#include "kvo/interfaces/StatusCodes.h"
#include "kvo/server/Basic.h"
#include "kvo/server/Module.h"
#include "kvo/server/TagTable.h"
#include "kvo/server/XmlDescriptor.h"
#include "kvo/sys/Hooks.h"
#include "kvo/sys/Text.h"

namespace kvo::server {

using kvo::com::ComPtr;
using kvo::com::QueryAs;
namespace fs = std::filesystem;

namespace {

// A tag of this many characters or more ends the read.
constexpr std::size_t kTagLimit = 200;
// Elements nested deeper than this end the read: no project comes near,
// and every walk of a tree that deep would exhaust the stack.
constexpr std::size_t kDepthLimit = 1000;
constexpr int kChunk = 64 * 1024;

constexpr const char* kRootTag = "revero_project";

// How far ahead a walk over the elements made fetches one
// (PrefetchElement).
constexpr std::size_t kAhead = 4;
// The same for a walk that only adds identifiers to their map, a few
// instructions apiece.
constexpr std::size_t kSlotsAhead = 16;

bool IsHeaderTag(const char* tag) {
  return std::strcmp(tag, "modified") == 0 || std::strcmp(tag, "customer_info") == 0 ||
         std::strcmp(tag, "electrician_info") == 0;
}

int XMLCALL Windows1252(void*, const XML_Char* name, XML_Encoding* info) {
  if (!kvo::sys::EqualsNoCase(name, "windows-1252")) return XML_STATUS_ERROR;
  std::string bytes(256, '\0');
  for (int i = 0; i < 256; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
  const std::u16string wide = kvo::sys::AnsiToWide(bytes);
  if (wide.size() != 256) return XML_STATUS_ERROR;
  for (std::size_t i = 0; i < 256; ++i) info->map[i] = wide[i];
  info->data = nullptr;
  info->convert = nullptr;
  info->release = nullptr;
  return XML_STATUS_OK;
}

// UTF-8 as expat hands it over (always well-formed) into UTF-16, reusing
// the buffer. A UTF-8 text never has fewer bytes than UTF-16 units.
void Utf8Into(std::u16string& out, const char* text) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  out.resize(std::strlen(text));
  char16_t* d = out.data();
  while (*s) {
    char32_t c = *s;
    if (c < 0x80) {
      *d++ = static_cast<char16_t>(c);
      ++s;
      continue;
    }
    int more = 0;
    if (c >= 0xF0) {
      c &= 0x07;
      more = 3;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      more = 2;
    } else if (c >= 0xC0) {
      c &= 0x1F;
      more = 1;
    }
    ++s;
    for (; more > 0 && (*s & 0xC0) == 0x80; --more) c = (c << 6) | (*s++ & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      *d++ = static_cast<char16_t>(0xD800 + (c >> 10));
      *d++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      *d++ = static_cast<char16_t>(c);
    }
  }
  out.resize(static_cast<std::size_t>(d - out.data()));
}

// The attribute list of the element being read, declared defaults
// included; it holds the parser's own arrays, valid while its start
// handler runs. The element texts take the values straight into their
// Windows-1252 form; UTF-16 is made only for whoever asks for it.
class SaxAttributes final : public kvo::com::ComObject<IXmlAttributes, IXmlAttributesAnsi> {
 public:
  // Used by the reading thread alone, and asked for its second interface
  // once per element: counted without atomic operations.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  void Reset(const XML_Char** atts) {
    atts_ = atts;
    count_ = 0;
    while (atts && atts[2 * count_]) ++count_;
    if (wide_.size() < count_) wide_.resize(count_);
    for (std::size_t i = 0; i < count_; ++i) wide_[i].current = false;
  }
  HRESULT GetLength(int* length) override {
    if (!length) return E_POINTER;
    *length = static_cast<int>(count_);
    return S_OK;
  }
  HRESULT GetLocalName(int index, const OLECHAR** name, int* nameLength) override {
    return Item(index, &Wide::name, name, nameLength);
  }
  HRESULT GetValue(int index, const OLECHAR** value, int* valueLength) override {
    return Item(index, &Wide::value, value, valueLength);
  }
  const char* const* Pairs() override { return atts_; }
  // Without namespaces the parser names every attribute by its own
  // interned copy, which lives as long as the parser: one number per parser.
  std::uint64_t NameSerial() override { return serial_; }
  void StartParser() {
    static std::atomic<std::uint64_t> parsers{0};
    serial_ = ++parsers;
  }
  void EndParser() { serial_ = 0; }

 private:
  struct Wide {
    std::u16string name, value;
    bool current = false;
  };
  HRESULT Item(int index, std::u16string Wide::*part, const OLECHAR** text, int* length) {
    if (!text || !length) return E_POINTER;
    if (index < 0 || static_cast<std::size_t>(index) >= count_) return E_INVALIDARG;
    Wide& w = wide_[static_cast<std::size_t>(index)];
    if (!w.current) {
      Utf8Into(w.name, atts_[2 * index]);
      Utf8Into(w.value, atts_[2 * index + 1]);
      w.current = true;
    }
    *text = (w.*part).c_str();
    *length = static_cast<int>((w.*part).size());
    return S_OK;
  }
  const XML_Char** atts_ = nullptr;
  std::size_t count_ = 0;
  std::vector<Wide> wide_;  // converted on demand, kept for their memory
  std::uint64_t serial_ = 0;
  ULONG refs_ = 0;
};

// Element identifiers to elements, for ResolveLinks; no references held.
// When two elements carry the same identifier, the first one stays. Open
// addressing in one array: every link of a read is looked up here, and a
// node per identifier cost a cache miss per look-up.
class IdMap final : public kvo::com::ComObject<IXmlIdMap> {
 public:
  // False when the identifier was taken already. `basic` is the
  // element's CBasic when it is one of this library's, else null.
  bool Add(LONG id, IBasic* element, CBasic* basic) {
    if ((count_ + 1) * 2 > slots_.size()) Grow(std::max<std::size_t>(slots_.size() * 2, 64));
    Slot& slot = SlotOf(id);
    if (slot.element) return false;
    slot = {id, basic != nullptr, element};
    ++count_;
    return true;
  }
  // Asks ahead for the cache line where `id` is looked up or added.
  void PrefetchSlot(LONG id) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[StartSlot(id)]);
  }
  // The element of this library under `id`; null when there is none.
  CBasic* OwnElement(LONG id) const {
    if (slots_.empty()) return nullptr;
    const Slot& slot = SlotOf(id);
    return slot.own ? static_cast<CBasic*>(slot.element) : nullptr;
  }
  bool Holds(LONG id) const { return !slots_.empty() && SlotOf(id).element; }
  void Reserve(std::size_t n) {
    std::size_t size = 64;
    while (size < n * 2) size *= 2;
    if (size > slots_.size()) Grow(size);
  }
  HRESULT Lookup(LONG id, IBasic** element) override {
    if (!element) return E_POINTER;
    *element = slots_.empty() ? nullptr : SlotOf(id).element;
    return S_OK;
  }

 private:
  struct Slot {
    LONG id = 0;
    bool own = false;  // the element is a CBasic
    IBasic* element = nullptr;  // null: free
  };
  // Where the search for `id` starts.
  std::size_t StartSlot(LONG id) const {
    const std::size_t mask = slots_.size() - 1;
    // A project numbers its elements with one counter above the 8 bits of
    // their class: the counter picks the slot, so that the elements of a
    // document, read in about the order they were made, fill the table
    // from one end instead of a cache line apiece. The class and any
    // counter bits above the table's go through a Fibonacci hash, so that
    // identifiers made otherwise still spread.
    const auto u = static_cast<std::uint32_t>(id);
    const std::uint64_t rest = (u & 0xFF) | static_cast<std::uint64_t>(u >> 8 >> bits_) << 8;
    return ((u >> 8) ^ static_cast<std::size_t>((rest * 0x9E3779B97F4A7C15ull) >> 32)) & mask;
  }
  // The slot holding `id`, or the free one where it would go.
  Slot& SlotOf(LONG id) const {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = StartSlot(id);
    while (slots_[i].element && slots_[i].id != id) i = (i + 1) & mask;
    return slots_[i];
  }
  void Grow(std::size_t size) {
    bits_ = 0;
    for (std::size_t n = size; n > 1; n /= 2) ++bits_;
    std::vector<Slot> old(size);
    old.swap(slots_);
    for (const Slot& s : old) {
      if (s.element) SlotOf(s.id) = s;
    }
  }
  mutable std::vector<Slot> slots_;  // a power of two in size, at most half full
  std::size_t count_ = 0;
  int bits_ = 0;  // log2 of the table's size
};

// A conditional or case program, or a case element: the text era stored
// one of its actions containers with the type 203, which an XML document
// cannot say.
enum class Holder { None, ConditionalProgram, CaseProgram, CaseElement };

Holder HolderOf(const char* tag) {
  if (std::strcmp(tag, "program_conditional") == 0) return Holder::ConditionalProgram;
  if (std::strcmp(tag, "program_case") == 0) return Holder::CaseProgram;
  if (std::strcmp(tag, "case_expressions") == 0) return Holder::CaseElement;
  return Holder::None;
}

// What the reader needs to know of a tag, found once per tag of a
// document: a project names a few tags thousands of times each.
struct TagInfo {
  std::string name;     // as the parser hands it
  std::u16string wide;  // as the elements take it
  const CLSID* clsid = nullptr;
  bool root = false;     // the project's own tag
  bool header = false;   // carries the project's header data
  bool actions = false;  // an actions container
  Holder holder = Holder::None;
};
// Tags kept per read; a document naming more is read without keeping the
// rest, so that the search stays short.
constexpr std::size_t kTagsKept = 64;

class ProjectSaxHandler {
 public:
  enum class Mode { Full, Header };
  explicit ProjectSaxHandler(Mode mode) : mode_(mode) {
    attributes_ = kvo::com::MakeObject<SaxAttributes>();
    ids_ = kvo::com::MakeObject<IdMap>();
    tags_.reserve(kTagsKept);  // never moves: Start holds a pointer into it
  }
  ProjectSaxHandler(const ProjectSaxHandler&) = delete;
  ProjectSaxHandler& operator=(const ProjectSaxHandler&) = delete;
  ~ProjectSaxHandler() { Discard(); }

  // Parses the whole file; S_OK, or the failure that ended it.
  HRESULT Parse(const fs::path& file);
  IBasic* Root() const { return root_.Get(); }
  // After a full read: every element turns its stored identifiers into links.
  void ResolveLinks();
  // After a full read: the identifiers read go into the map, in document
  // order, so that the first element to carry one keeps it.
  void IndexIdentifiers();
  // After a full read: an element whose identifier an earlier one carries
  // gets a new one of the project, so that no two elements share one.
  void RenumberDuplicates();
  // Hands the finished tree over: from here on its elements are shared.
  ComPtr<IBasic> TakeRoot() {
    // The elements lie scattered in memory: the one met a few steps on is
    // fetched while this one is set.
    for (std::size_t i = 0; i < beingRead_.size(); ++i) {
      if (i + kAhead < beingRead_.size()) beingRead_[i + kAhead]->PrefetchBeingRead();
      beingRead_[i]->SetBeingRead(false);
    }
    beingRead_.clear();
    elements_.clear();
    return std::move(root_);
  }
  // Lets go of everything made so far.
  void Discard() {
    beingRead_.clear();
    elements_.clear();
    identified_.clear();
    stack_.clear();
    openTags_.clear();
    currentParent_ = lastClosed_ = nullptr;
    currentParentBasic_ = lastClosedBasic_ = nullptr;
    root_.Reset();
  }

 private:
  struct Frame {
    IBasic* element;
    CBasic* basic;  // the same, when it is of this library
    Holder holder;
    bool actionsSeen;
  };

  static void XMLCALL OnStart(void* self, const XML_Char* name, const XML_Char** atts) {
    auto* h = static_cast<ProjectSaxHandler*>(self);
    if (FAILED(h->failure_)) return;
    const HRESULT hr = kvo::server::detail::Guarded([&] { return h->Start(name, atts); });
    h->attributes_->Reset(nullptr);  // the parser's arrays end with the handler
    if (FAILED(hr)) h->Fail(hr);
  }
  static void XMLCALL OnEnd(void* self, const XML_Char* name) {
    auto* h = static_cast<ProjectSaxHandler*>(self);
    if (FAILED(h->failure_)) return;
    const HRESULT hr = kvo::server::detail::Guarded([&] { return h->End(name); });
    if (FAILED(hr)) h->Fail(hr);
  }

  void Fail(HRESULT hr) {
    failure_ = hr;
    XML_StopParser(parser_, XML_FALSE);
  }

  // What the reader knows of the tag; null when the tag is too long.
  const TagInfo* InfoOf(const char* name);

  // The element's CBasic, when it is one of this library, comes back in
  // `basic` (null otherwise).
  // `persist` is valid while the element lives.
  HRESULT Create(const CLSID& clsid, ComPtr<IBasic>& element, IPersistElement*& persist, CBasic** basic = nullptr);
  HRESULT LoadHeader(const TagInfo& tag, const XML_Char** atts);
  HRESULT Start(const char* name, const XML_Char** atts);
  HRESULT End(const char* name);
  void GiveBackStoredType(IBasic* element, const TagInfo& tag);

  Mode mode_;
  XML_Parser parser_ = nullptr;
  HRESULT failure_ = S_OK;
  std::vector<TagInfo> tags_;
  TagInfo unkept_;  // a tag beyond those kept
  std::size_t lastTag_ = 0;  // the kept tag found last
  ComPtr<SaxAttributes> attributes_;
  ComPtr<IdMap> ids_;
  std::vector<Frame> stack_;
  std::vector<bool> openTags_;  // per open tag: one of an element's class
  IBasic* currentParent_ = nullptr;
  IBasic* lastClosed_ = nullptr;
  // The same two when they are of this library, else null.
  CBasic* currentParentBasic_ = nullptr;
  CBasic* lastClosedBasic_ = nullptr;
  bool closed_ = false;
  ComPtr<IBasic> root_;
  bool rootSeen_ = false;
  int nestedRoots_ = 0;  // project tags open inside the root
  // Every element made, in document order, with its CBasic when it is
  // one of this library's; the tree holds them.
  struct Made {
    IPersistElement* persist;
    CBasic* basic;
  };
  std::vector<Made> elements_;
  // The same elements (of this library), marked as being read.
  std::vector<CBasic*> beingRead_;
  // The identifiers of the elements below the root as they were read, in
  // document order: the map is made of them after the parse, when the
  // places of many can be fetched ahead.
  struct Identified {
    LONG id;
    IBasic* element;
    CBasic* basic;  // null for an element of another library
  };
  std::vector<Identified> identified_;
  // Elements whose identifier an earlier element already carries.
  std::vector<IBasic*> duplicates_;
  struct Factory {
    const CLSID* key;
    ComPtr<IClassFactory> factory;
    bool own;  // makes elements of this library
  };
  std::vector<Factory> factories_;
};

HRESULT ProjectSaxHandler::Create(const CLSID& clsid, ComPtr<IBasic>& element, IPersistElement*& persist,
                                  CBasic** basic) {
  // The tag table's class identifiers stay put: found by their address.
  Factory* factory = nullptr;
  for (Factory& f : factories_) {
    if (f.key == &clsid) factory = &f;
  }
  if (!factory) {
    ComPtr<IClassFactory> f;
    if (HRESULT hr = GetServerClassObject(clsid, f.ReleaseAndGetAddressOf()); FAILED(hr) || !f)
      return FAILED(hr) ? hr : E_FAIL;
    factory = &factories_.emplace_back(Factory{&clsid, std::move(f), false});
  }
  // A class of this library hands its element base out at once, without
  // a second question for it.
  HRESULT hr = factory->factory->CreateInstance(nullptr, factory->own ? CBasic::selfIid : IBasic::iid,
                                                element.PutVoid());
  if (FAILED(hr) || !element) return FAILED(hr) ? hr : E_FAIL;
  // An element of this library is its own persistence: no question asked.
  CBasic* own = factory->own ? static_cast<CBasic*>(element.Get()) : AsBasic(element.Get());
  factory->own = own != nullptr;
  if (basic) *basic = own;
  if (own) {
    persist = static_cast<IPersistElement*>(own);
    own->SetBeingRead(true);
    beingRead_.push_back(own);
    return S_OK;
  }
  persist = QueryAs<IPersistElement>(element.Get()).Get();
  return persist ? S_OK : E_NOINTERFACE;
}

const TagInfo* ProjectSaxHandler::InfoOf(const char* name) {
  // Elements of one tag tend to come in runs.
  if (lastTag_ < tags_.size() && SameText(tags_[lastTag_].name.c_str(), name)) return &tags_[lastTag_];
  const std::size_t length = std::strlen(name);
  for (std::size_t i = 0; i < tags_.size(); ++i) {
    const TagInfo& t = tags_[i];
    if (t.name.size() == length && std::memcmp(t.name.data(), name, length) == 0) {
      lastTag_ = i;
      return &t;
    }
  }
  const bool keep = tags_.size() < kTagsKept;
  TagInfo& t = keep ? tags_.emplace_back() : unkept_;
  Utf8Into(t.wide, name);
  if (t.wide.size() >= kTagLimit) {
    if (keep) tags_.pop_back();
    return nullptr;
  }
  t.name.assign(name, length);
  t.clsid = ClassOfTag(t.name);
  t.root = t.name == kRootTag;
  t.header = IsHeaderTag(name);
  t.actions = t.name == "actions";
  t.holder = HolderOf(name);
  return &t;
}

HRESULT ProjectSaxHandler::LoadHeader(const TagInfo& tag, const XML_Char** atts) {
  // The header data of a project nested in the root is not the root's.
  if (!root_ || !tag.header || nestedRoots_ > 0) return S_OK;
  if (auto persist = QueryAs<IPersistElement>(root_.Get())) {
    attributes_->Reset(atts);
    persist->LoadXml(tag.wide.c_str(), attributes_.Get());  // not checked, as for the root's own tag
  }
  return S_OK;
}

HRESULT ProjectSaxHandler::Start(const char* name, const XML_Char** atts) {
  const TagInfo* tag = InfoOf(name);
  if (!tag) return E_FAIL;
  if (mode_ == Mode::Header) {
    // Only the document's first project is its root, as in the full read:
    // one nested in it must not decide which version the file is.
    if (tag->root && rootSeen_) ++nestedRoots_;
    if (tag->root && !rootSeen_) {
      if (!tag->clsid) return E_FAIL;
      ComPtr<IBasic> e;
      IPersistElement* persist = nullptr;
      if (HRESULT hr = Create(*tag->clsid, e, persist); FAILED(hr)) return hr;
      attributes_->Reset(atts);
      persist->LoadXml(tag->wide.c_str(), attributes_.Get());
      root_ = std::move(e);
      rootSeen_ = true;
      return S_OK;
    }
    return LoadHeader(*tag, atts);
  }

  // A project inside the project is no element of it: it would hand its
  // header data to the root when read back. It is skipped like a tag of
  // no class, and what it holds attaches to the element around it.
  const bool nestedRoot = rootSeen_ && tag->root;
  if (nestedRoot) ++nestedRoots_;
  const CLSID* clsid = nestedRoot ? nullptr : tag->clsid;
  // Whether the end of this tag closes an element; its end handler has
  // only the name.
  openTags_.push_back(clsid != nullptr);
  if (clsid) {
    if (!rootSeen_) {
      // Before the root only the root itself is taken.
      if (tag->root) {
        ComPtr<IBasic> e;
        IPersistElement* persist = nullptr;
        CBasic* basic = nullptr;
        if (HRESULT hr = Create(*clsid, e, persist, &basic); FAILED(hr)) return hr;
        attributes_->Reset(atts);
        persist->LoadXml(tag->wide.c_str(), attributes_.Get());
        stack_.push_back({e.Get(), basic, Holder::None, false});
        currentParent_ = e.Get();
        currentParentBasic_ = basic;
        elements_.push_back({persist, basic});
        root_ = std::move(e);
        rootSeen_ = true;
        closed_ = false;
      }
    } else {
      if (stack_.size() >= kDepthLimit) return E_FAIL;
      ComPtr<IBasic> e;
      IPersistElement* persist = nullptr;
      CBasic* basic = nullptr;
      if (HRESULT hr = Create(*clsid, e, persist, &basic); FAILED(hr)) return hr;
      attributes_->Reset(atts);
      if (HRESULT hr = persist->LoadXml(tag->wide.c_str(), attributes_.Get()); FAILED(hr)) return hr;
      // Held by the tree from here on.
      IBasic* const element = e.Get();
      HRESULT hr = S_OK;
      // Elements of this library join the tree without interface calls,
      // handing it their reference.
      if (closed_ && lastClosed_) {
        if (basic && lastClosedBasic_ && !lastClosedBasic_->NextSibling()) {
          lastClosedBasic_->AttachNextRead(std::move(e));
        } else {
          hr = lastClosed_->InsertSiblingAfter(element, lastClosed_);
        }
      } else if (currentParent_) {
        if (basic && currentParentBasic_ && !currentParentBasic_->FirstChild()) {
          currentParentBasic_->AttachFirstChildRead(std::move(e));
        } else {
          hr = currentParent_->InsertChild(element, nullptr);
        }
      } else {
        hr = E_FAIL;  // nowhere to go: the document ended its root already
      }
      if (FAILED(hr)) return hr;
      GiveBackStoredType(element, *tag);
      LONG id = -1;
      if (basic) {
        basic->GetID(&id);  // a class may work its identifier out here
      } else if (auto ident = QueryAs<IIdent>(element)) {
        ident->GetID(&id);
      }
      identified_.push_back({id, element, basic});
      stack_.push_back({element, basic, tag->holder, false});
      currentParent_ = element;
      currentParentBasic_ = basic;
      elements_.push_back({persist, basic});
      closed_ = false;
    }
  }
  // Known or not, the header elements carry the project's data.
  return LoadHeader(*tag, atts);
}

HRESULT ProjectSaxHandler::End(const char* name) {
  bool closesElement = false;
  if (!openTags_.empty()) {
    closesElement = openTags_.back();
    openTags_.pop_back();
  }
  // The end of a nested project: it made no element.
  if (nestedRoots_ > 0 && std::strcmp(name, kRootTag) == 0) {
    --nestedRoots_;
    return S_OK;
  }
  if (mode_ == Mode::Header || !closesElement) return S_OK;
  if (stack_.empty()) {
    lastClosed_ = nullptr;
    lastClosedBasic_ = nullptr;
  } else {
    lastClosed_ = stack_.back().element;
    lastClosedBasic_ = stack_.back().basic;
    stack_.pop_back();
  }
  closed_ = true;
  return S_OK;
}

// An actions container reads back as type 102. In the text format the
// then-branch of a conditional program and the link holder of a case
// program are actions containers of type 203, and the programs, the case
// commands and the image compiler tell them by that type. They stand as
// the first actions container directly in their program or case element;
// in a program one whose MainType (1 or 2) already makes it the
// then-branch as type 102 stays so. A case element has no branches of
// that kind: there a container of type 102 would be taken for its default
// value and the case variable lost, so its holder gets 203 back whatever
// its MainType.
void ProjectSaxHandler::GiveBackStoredType(IBasic* element, const TagInfo& tag) {
  if (!tag.actions || stack_.empty()) return;
  Frame& parent = stack_.back();
  if (parent.holder == Holder::None || parent.actionsSeen) return;
  ComPtr<IBasic> actual;
  element->get_Parent(actual.ReleaseAndGetAddressOf());
  if (actual.Get() != parent.element) return;
  parent.actionsSeen = true;
  LONG mainType = 0;
  element->get_MainType(&mainType);
  if (parent.holder != Holder::CaseElement && (mainType == 1 || mainType == 2)) return;
  element->put_type(elem::TypeCaseLinkHolder);
}

HRESULT ProjectSaxHandler::Parse(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return E_FAIL;
  // About one element per line of some eighty bytes: the map grows once.
  if (struct stat st {}; mode_ == Mode::Full && ::fstat(fd, &st) == 0 && st.st_size > 0) {
    const auto elements = static_cast<std::size_t>(std::min<off_t>(st.st_size / 80, 1 << 20));
    ids_->Reserve(elements);
    identified_.reserve(elements);
  }
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  std::unique_ptr<std::remove_pointer_t<XML_Parser>, decltype(&XML_ParserFree)> parser(
      XML_ParserCreate("windows-1252"), &XML_ParserFree);
  if (!parser) return E_OUTOFMEMORY;
  // The handlers stop the parser through this pointer while it runs.
  struct Running {
    XML_Parser& current;
    Running(XML_Parser& c, XML_Parser p) : current(c) { current = p; }
    ~Running() { current = nullptr; }
  } running(parser_, parser.get());
  struct Interned {
    SaxAttributes& attributes;
    explicit Interned(SaxAttributes& a) : attributes(a) { attributes.StartParser(); }
    ~Interned() { attributes.EndParser(); }
  } interned(*attributes_);
  XML_SetUnknownEncodingHandler(parser_, &Windows1252, nullptr);
  XML_SetUserData(parser_, this);
  XML_SetElementHandler(parser_, &OnStart, &OnEnd);
  for (;;) {
    void* buffer = XML_GetBuffer(parser_, kChunk);
    if (!buffer) return E_OUTOFMEMORY;
    ssize_t n = 0;
    do {
      n = ::read(fd, buffer, kChunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return E_FAIL;
    if (XML_ParseBuffer(parser_, static_cast<int>(n), n == 0) != XML_STATUS_OK) {
      if (FAILED(failure_)) return failure_;
      kvo::sys::Trace("Error reading project " + file.string() + ": " +
                      XML_ErrorString(XML_GetErrorCode(parser_)) + " at line " +
                      std::to_string(XML_GetCurrentLineNumber(parser_)));
      return E_FAIL;
    }
    if (n == 0) break;
  }
  return FAILED(failure_) ? failure_ : S_OK;
}

void ProjectSaxHandler::IndexIdentifiers() {
  // Each identifier's place in the map is a cache miss of its own: the
  // place of the one a few steps on is fetched while this one is added.
  const std::size_t n = identified_.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kSlotsAhead < n) ids_->PrefetchSlot(identified_[i + kSlotsAhead].id);
    const Identified& e = identified_[i];
    if (!ids_->Add(e.id, e.element, e.basic)) duplicates_.push_back(e.element);
  }
  identified_.clear();
}

void ProjectSaxHandler::ResolveLinks() {
  // An element's links and values were read long ago and lie scattered in
  // memory, as do the elements its links name: the element met a few
  // steps on is fetched, and once it is at hand, the elements it links.
  const std::size_t n = elements_.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i + 2 * kAhead < n) PrefetchElement(elements_[i + 2 * kAhead].basic);
    if (i + kAhead < n) {
      if (const CBasic* ahead = elements_[i + kAhead].basic) {
        for (LONG id : {ahead->PendingLink1Id(), ahead->PendingLink2Id()}) {
          if (id == -1) continue;
          if (const CBasic* target = ids_->OwnElement(id)) target->PrefetchAsLinkTarget();
        }
      }
    }
    elements_[i].persist->ResolveLinks(ids_.Get());
  }
}

void ProjectSaxHandler::RenumberDuplicates() {
  auto project = QueryAs<IProject>(root_.Get());
  if (!project || duplicates_.empty()) return;
  LONG rootId = -1;
  if (auto ident = QueryAs<IIdent>(root_.Get())) ident->GetID(&rootId);
  for (IBasic* e : duplicates_) {
    auto ident = QueryAs<IIdent>(e);
    if (!ident) continue;
    LONG old = -1, type = 0, mainType = 0, id = -1;
    ident->GetID(&old);
    e->get_type(&type);
    e->get_MainType(&mainType);
    // The counter read from the file may lag behind the identifiers in it.
    do {
      if (FAILED(project->CreateUniqueIdEx(type, mainType, &id))) return;
    } while (ids_->Holds(id) || id == rootId);
    ident->SetID(id);
    ids_->Add(id, e, AsBasic(e));
    kvo::sys::Trace("Duplicate element id " + FormatXmlNumber(old, XmlValueKind::Hex) +
                    " in the project: the later element now has " + FormatXmlNumber(id, XmlValueKind::Hex));
  }
}

}  // namespace

HRESULT ReadXmlProjectHeader(const fs::path& file, T_ProjectFileInfo* info) {
  if (!info) return E_POINTER;
  info->customername = kvo::com::AllocBstr(u"");
  info->projectnumber = kvo::com::AllocBstr(u"");
  info->modified = 0;
  return detail::Guarded([&]() -> HRESULT {
    ProjectSaxHandler handler(ProjectSaxHandler::Mode::Header);
    if (FAILED(handler.Parse(file)) || !handler.Root()) return status::ProjectFileUnreadable;
    auto project = QueryAs<IProject>(handler.Root());
    if (!project) return status::ProjectFileUnreadable;
    T_ProjectFileInfo read;
    const HRESULT hr = project->GetProjectInfoEx(&read);
    if (hr != S_OK && hr != status::ProjectFileNewerMinor) {
      SysFreeString(read.customername);
      SysFreeString(read.projectnumber);
      return hr == status::ProjectFileNewerMajor ? hr : status::ProjectFileUnreadable;
    }
    std::swap(info->customername, read.customername);
    std::swap(info->projectnumber, read.projectnumber);
    info->modified = read.modified;
    SysFreeString(read.customername);
    SysFreeString(read.projectnumber);
    return hr;
  });
}

HRESULT ReadXmlProject(const fs::path& file, IBasic** root) {
  if (!root) return E_POINTER;
  *root = nullptr;
  return detail::Guarded([&]() -> HRESULT {
    ProjectSaxHandler handler(ProjectSaxHandler::Mode::Full);
    if (HRESULT hr = handler.Parse(file); FAILED(hr)) return hr;
    if (!handler.Root()) return E_FAIL;  // no project in the document
    handler.IndexIdentifiers();
    handler.RenumberDuplicates();
    handler.ResolveLinks();
    *root = handler.TakeRoot().Detach();
    return S_OK;
  });
}

HRESULT XmlProjectVersion(IBasic* root) {
  auto project = QueryAs<IProject>(root);
  if (!project) return status::ProjectFileUnreadable;
  T_ProjectFileInfo info;
  const HRESULT hr = project->GetProjectInfoEx(&info);
  SysFreeString(info.customername);
  SysFreeString(info.projectnumber);
  return hr;
}

}  // namespace kvo::server
