/*
 * Builds the controller's program image from a project tree and hands it out block by block. Build
 * makes the tables and lets each collect its elements, then runs the passes Prepare, Resolve and
 * Complete over them and checks that the result fits. After that GetFirstBlock gives the joined
 * section headers and GetNextBlock the data of one table after another. A section table writes its
 * layout on first demand and drops it when its blocks are used up. The builder owns the tables;
 * the pass, transfer, lookup and switching lists only point at them.
 */
#include "kvo/access/ImageBuilder.h"

#include "ImageTables.h"

#include <algorithm>

#include "kvo/access/ResourceValueStore.h"
#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/interfaces/KvoLink.h"
#include "kvo/interfaces/ServerClasses.h"

namespace kvo::access::image {

using kvo::com::ComPtr;

namespace {
constexpr std::size_t Slot(TableId id) { return static_cast<std::size_t>(id); }
}  // namespace

// --- tables -------------------------------------------------------------------

CImageTable::CImageTable(CImageBuilder& builder, IBasic* root) : builder_(builder), root_(root) {}
CImageTable::~CImageTable() = default;

// Fills out with the elements the rule selects, in the walker's order. The walker is created on
// first use and kept for later walks. After a failure out may hold only part of the elements.
HRESULT CImageTable::Walk(const WalkRule& rule, std::vector<ComPtr<IBasic>>* out, LONG route, IBasic* start) {
  out->clear();
  if (!walker_) {
    if (HRESULT hr = kvo::com::CreateInstance(kvo::server::CLSID_VisitAll, &walker_); FAILED(hr)) return hr;
  }
  if (route == 1 && (!start || start == root_) && root_ && root_ == builder_.Root()) {
    // Over the whole project: one walk serves every table, which keeps
    // the compile's time per element the same however large the project
    // (a walk of a large tree for each table reads it from memory anew).
    const std::vector<CImageBuilder::WalkedElement>* all = nullptr;
    if (HRESULT hr = builder_.ProjectWalk(walker_.Get(), &all); FAILED(hr)) return hr;
    for (const auto& e : *all) {
      if (rule.Selects(e.type, e.mainType)) out->emplace_back(e.element);
    }
    return S_OK;
  }
  kvo::com::Bstr text(rule.Text());
  if (HRESULT hr = walker_->start(start ? start : root_, route, text.Get()); FAILED(hr)) return hr;
  LONG count = 0;
  if (HRESULT hr = walker_->GetCount(&count); FAILED(hr)) return hr;
  out->reserve(static_cast<std::size_t>(std::max<LONG>(count, 0)));
  for (LONG i = 0; i < count; ++i) {
    ComPtr<IBasic> item;
    if (HRESULT hr = walker_->GetItem(i, item.ReleaseAndGetAddressOf()); FAILED(hr)) return hr;
    out->push_back(std::move(item));
  }
  return S_OK;
}

// Writes the selection text for the walker. Types 10 and 11 give {(T='10'11')}; with main type 3
// added it becomes {(T='10'11')(M='3')}.
std::u16string Rule(std::initializer_list<LONG> types, std::initializer_list<LONG> mainTypes) {
  auto group = [](char16_t letter, std::initializer_list<LONG> numbers) {
    std::u16string text = u"(";
    text += letter;
    text += u"='";
    for (LONG n : numbers) {
      for (char c : std::to_string(n)) text += static_cast<char16_t>(c);
      text += u'\'';
    }
    return text + u")";
  };
  std::u16string rule = u"{" + group(u'T', types);
  if (mainTypes.size() > 0) rule += group(u'M', mainTypes);
  return rule + u"}";
}

WalkRule::WalkRule(std::initializer_list<LONG> types, std::initializer_list<LONG> mainTypes)
    : types_(types), mainTypes_(mainTypes), text_(Rule(types, mainTypes)) {}

// The text's meaning: the type is one of the types and, when main types
// are given, the main type one of them.
bool WalkRule::Selects(LONG type, LONG mainType) const {
  if (std::find(types_.begin(), types_.end(), type) == types_.end()) return false;
  return mainTypes_.empty() || std::find(mainTypes_.begin(), mainTypes_.end(), mainType) != mainTypes_.end();
}

// An element added twice keeps its first position, since try_emplace leaves an existing entry
// alone.
void ElementIndex::Add(IBasic* element, std::uint32_t position) { positions_.try_emplace(element, position); }

std::optional<std::uint32_t> ElementIndex::Find(IBasic* element) const {
  auto it = positions_.find(element);
  if (it == positions_.end()) return std::nullopt;
  return it->second;
}

// Writes the sections and cuts them into blocks once, then answers from the kept layout. CheckFit
// and GetHeader both go through here, so the check and the headers that follow share one writing.
const ImageLayout& CSectionTable::Layout() {
  if (!layout_) {
    layout_ = std::make_unique<ImageLayout>();
    WriteSections(*layout_);
    blocks_ = layout_->Cut();
    nextBlock_ = 0;
  }
  return *layout_;
}

HRESULT CSectionTable::CheckFit() { return Layout().error(); }

bool CSectionTable::GetHeader(Bytes* header, int* blockCount) {
  header->clear();
  *blockCount = 0;
  const ImageLayout& layout = Layout();
  if (layout.error() != S_OK || (layout.empty() && !SentWhenEmpty())) return false;
  *header = layout.header();
  *blockCount = static_cast<int>(blocks_.size());
  nextBlock_ = 0;
  return true;
}

bool CSectionTable::GetNextBlock(Bytes* data) {
  data->clear();
  // At the end of the blocks, or without a usable layout, the memory is released. The next
  // GetHeader then writes the sections anew.
  if (!layout_ || layout_->error() != S_OK || nextBlock_ >= blocks_.size()) {
    layout_.reset();
    blocks_.clear();
    nextBlock_ = 0;
    return false;
  }
  const BlockSpan& b = blocks_[nextBlock_++];
  const Bytes& all = layout_->data();
  data->assign(all.begin() + static_cast<std::ptrdiff_t>(b.offset),
               all.begin() + static_cast<std::ptrdiff_t>(b.offset + b.length));
  return true;
}

// --- the builder ----------------------------------------------------------------

CImageBuilder::CImageBuilder(IBasic* root, TableFactory factory) : root_(root), factory_(std::move(factory)) {}

// The tables go first, in the order they were made, while root_ is still held.
CImageBuilder::~CImageBuilder() {
  for (TableId id : order::kCreation) tables_[Slot(id)].reset();
  passList_.clear();
  lookupList_.clear();
  switchingList_.clear();
  transferList_.clear();
  root_.Reset();
}

// The list is kept until the next Build, and the pointer handed out is good for as long. It is
// stored only after the whole walk succeeded, so a failed walk is tried again rather than leaving
// half a list.
HRESULT CImageBuilder::ProjectWalk(IVisitAll* walker, const std::vector<WalkedElement>** elements) {
  if (!projectWalk_) {
    if (!root_ || !walker) return E_POINTER;
    const kvo::com::Bstr everything(u"");
    if (HRESULT hr = walker->start(root_.Get(), 1, everything.Get()); FAILED(hr)) return hr;
    LONG count = 0;
    if (HRESULT hr = walker->GetCount(&count); FAILED(hr)) return hr;
    std::vector<WalkedElement> all;
    all.reserve(static_cast<std::size_t>(std::max<LONG>(count, 0)));
    for (LONG i = 0; i < count; ++i) {
      ComPtr<IBasic> item;
      if (HRESULT hr = walker->GetItem(i, item.ReleaseAndGetAddressOf()); FAILED(hr)) return hr;
      WalkedElement e{item.Get(), 0, 0};
      item->get_type(&e.type);
      item->get_MainType(&e.mainType);
      all.push_back(e);
    }
    projectWalk_ = std::move(all);
  }
  *elements = &*projectWalk_;
  return S_OK;
}

HRESULT CImageBuilder::Build(kvo::com::Event* cancel) {
  // The project may have changed since the last build, so the kept walk is dropped before the
  // tables collect.
  projectWalk_.reset();
  for (TableId id : order::kCreation) {
    auto table = factory_ ? factory_(id, *this, root_.Get()) : nullptr;
    // An id the factory does not know gets a plain CImageTable, so that its slot is not left empty
    // for the lists below.
    if (!table) table = std::make_unique<CImageTable>(*this, root_.Get());
    auto& slot = tables_[Slot(id)];
    slot = std::move(table);
    if (HRESULT hr = slot->Collect(); hr != S_OK) return hr;
  }
  passList_.clear();
  // The passes go by id, not by the order of creation; transfer, lookup and switching each have an
  // order of their own.
  for (std::size_t i = 0; i < kTableCount; ++i) passList_.push_back(tables_[i].get());
  transferList_.clear();
  for (TableId id : order::kTransfer) transferList_.push_back({Table(id), 0});
  lookupList_.clear();
  for (TableId id : order::kLookup) lookupList_.push_back(Table(id));
  switchingList_.clear();
  for (TableId id : order::kSwitching) switchingList_.push_back(Table(id));
  cursor_ = 0;

  bool cancelled = false;
  // Each step finishes on all tables before the next begins, so Resolve can rely on what Prepare
  // set up in other tables. A cancel ends the build with S_OK, so the caller has to look at its
  // event to tell it from a full build.
  for (auto step : {&CImageTable::Prepare, &CImageTable::Resolve, &CImageTable::Complete}) {
    if (HRESULT hr = RunPass(step, cancel, &cancelled); hr != S_OK || cancelled) return hr;
  }

  // The controller's lengths, indexes and counts are 16 and 8 bits wide:
  // an image that does not fit is refused here rather than sent wrapped.
  std::size_t firstBlock = 4;
  for (CImageTable* table : passList_) {
    if (HRESULT hr = table->CheckFit(); hr != S_OK) return hr;
  }
  // GetFirstBlock closes the headers with a 32-bit zero, hence the start value of 4. Three headers
  // of 16 bytes would make 4 + 48 = 52.
  for (TransferEntry& entry : transferList_) {
    Bytes header;
    int blocks = 0;
    if (entry.table->GetHeader(&header, &blocks)) firstBlock += header.size();
  }
  return firstBlock <= kFirstBlockLimit ? S_OK : kvo::link::ERR_PROGRAM_TOO_BIG;
}

HRESULT CImageBuilder::RunPass(HRESULT (CImageTable::*step)(), kvo::com::Event* cancel, bool* cancelled) {
  for (CImageTable* table : passList_) {
    if (cancel && cancel->IsSet()) {
      *cancelled = true;
      return S_OK;
    }
    if (HRESULT hr = (table->*step)(); hr != S_OK) return hr;
  }
  return S_OK;
}

// Joins the headers of the tables that take part and starts the transfer over, also when called in
// the middle of one. The block count is the sum of what the tables report with their headers.
bool CImageBuilder::GetFirstBlock(LONG* blockCount, Bytes* data) {
  data->clear();
  LONG total = 0;
  for (TransferEntry& entry : transferList_) {
    entry.moreBlocks = 1;
    Bytes header;
    int blocks = 0;
    if (!entry.table->GetHeader(&header, &blocks)) continue;
    data->insert(data->end(), header.begin(), header.end());
    total += blocks;
  }
  PutU32(*data, 0);
  *blockCount = total;
  cursor_ = 0;
  return true;
}

// A table that is used up or has nothing to send is passed over within the same call, so false
// comes only after the last table. A new transfer then needs GetFirstBlock, because the section
// tables have dropped their layouts.
bool CImageBuilder::GetNextBlock(Bytes* data) {
  while (cursor_ < transferList_.size()) {
    TransferEntry& entry = transferList_[cursor_];
    const bool more = entry.table->GetNextBlock(data);
    entry.moreBlocks = more ? 1 : 0;
    if (more) return true;
    ++cursor_;
  }
  cursor_ = 0;
  data->clear();
  return false;
}

void CImageBuilder::FillResourceValues(CResourceValueStore& store) {
  store.Clear();
  for (TransferEntry& entry : transferList_) {
    int kind = 0;
    InitialValues values;
    if (entry.table->GetInitialValues(&kind, &values)) store.AddGroup(kind, values);
  }
}

bool CImageBuilder::FindElement(IBasic* element, ElementRef* where) {
  for (CImageTable* table : lookupList_) {
    if (table->FindElement(element, where)) return true;
  }
  return false;
}

bool CImageBuilder::FindEntry(int kind, std::uint32_t index, EntryView* entry) {
  for (CImageTable* table : switchingList_) {
    if (table->GetEntry(kind, index, entry)) return true;
  }
  return false;
}

bool CImageBuilder::FindProgram(IBasic* program, std::uint32_t* step) {
  CImageTable* table = Table(TableId::Program);
  return table && table->FindProgram(program, step);
}

bool CImageBuilder::FindReferences(IBasic* resource, std::vector<ComPtr<IBasic>>* refs) {
  CImageTable* table = Table(TableId::ReferenceIndex);
  return table && table->FindReferences(resource, refs);
}

// The makers are asked in turn, and a null means the id is not theirs; what none of them makes is
// left to Build's plain table.
TableFactory ControllerTables() {
  return [](TableId id, CImageBuilder& builder, IBasic* root) -> std::unique_ptr<CImageTable> {
    if (auto table = MakeResourceTable(id, builder, root)) return table;
    if (auto table = MakeSystemTable(id, builder, root)) return table;
    if (id == TableId::Modem) return MakeModemTable(builder, root);
    if (id == TableId::Program) return MakeProgramTable(builder, root);
    return nullptr;
  };
}

}  // namespace kvo::access::image
