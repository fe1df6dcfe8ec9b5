#pragma once
// A small project tree of the model's element base, the model's tree walker
// offered by class identifier, and sample tables on the image compiler's
// framework: what the compiler's tests and its benchmark build on.

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "kvo/access/ImageBuilder.h"
#include "kvo/com/Activation.h"
#include "kvo/interfaces/KvoLink.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/Res.h"
#include "kvo/testing/WalkerClass.h"

namespace kvo::imagetest {

using kvo::com::ComPtr;
namespace image = kvo::access::image;

// An element of any type with values: the image tables read its type,
// main type, id, links and initial value.
class Node : public kvo::server::CRes {
 public:
  const CLSID& ClassId() const override {
    static constexpr CLSID kClsid = kvo::com::MakeGuid("{0C5D7A21-3B44-4E1F-9A6B-5C2D8E7F9012}");
    return kClsid;
  }
};

inline ComPtr<Node> MakeNode(LONG type, LONG mainType, LONG id, IBasic* parent) {
  auto node = kvo::com::MakeObject<Node>();
  node->put_type(type);
  node->put_MainType(mainType);
  node->SetID(id);
  if (parent) parent->InsertChild(node.Get(), nullptr);
  return node;
}

inline void SetInitial(Node* node, const kvo::com::Variant& value) {
  kvo::com::Variant ini = value, run = value, state(std::int32_t{0});
  node->ForceSetValues(&ini, &run, &state);
}

using kvo::testing::WalkerClass;

// A resource table in the shape every resource table of the image has: it
// collects the elements of one type, sorts them by id, and in pass 2 gives
// each record a link to the resource its Link names and an operand for its
// Link2. Records: the common head and one initial value byte.
class SampleResourceTable : public image::CSectionTable {
 public:
  static constexpr image::FieldSpec kValueFields[] = {image::U8};
  static constexpr image::RecordLayout kValues{kValueFields};
  static constexpr std::size_t kRecordSize = 16;

  SampleResourceTable(image::CImageBuilder& builder, IBasic* root, LONG type, std::uint8_t kind)
      : CSectionTable(builder, root), type_(type), kind_(kind) {}

  HRESULT Collect() override {
    std::vector<ComPtr<IBasic>> found;
    if (HRESULT hr = Walk(image::WalkRule({type_}), &found); FAILED(hr)) return hr;
    for (auto& element : found) {
      Record r;
      LONG id = 0;
      kvo::com::QueryAs<IIdent>(element.Get())->GetID(&id);
      r.head.id = static_cast<std::uint32_t>(id);
      if (auto res = kvo::com::QueryAs<IRes>(element.Get())) res->GetInitValue(&r.initial);
      r.element = std::move(element);
      records_.push_back(std::move(r));
    }
    std::sort(records_.begin(), records_.end(), [](const Record& a, const Record& b) { return a.head.id < b.head.id; });
    for (std::uint32_t i = 0; i < records_.size(); ++i) index_.Add(records_[i].element.Get(), i);
    return S_OK;
  }

  HRESULT Resolve() override {
    for (Record& r : records_) {
      ComPtr<IBasic> target, parameter;
      r.element->get_Link(target.ReleaseAndGetAddressOf());
      r.element->get_Link2(parameter.ReleaseAndGetAddressOf());
      if (target) {
        image::ElementRef where;
        if (!builder().FindElement(target.Get(), &where)) return kvo::link::ERR_ELEMENT_NOT_FOUND;
        r.head.firstLink = static_cast<std::uint32_t>(links_.size());
        r.head.linkCount = 1 + extraLinks_;
        for (std::size_t i = 0; i < r.head.linkCount; ++i) links_.push_back({where.kind, where.index});
      }
      if (parameter) {
        image::ElementRef where;
        if (!builder().FindElement(parameter.Get(), &where)) return kvo::link::ERR_ELEMENT_NOT_FOUND;
        operands_.push_back(where);
      }
    }
    return S_OK;
  }

  bool FindElement(IBasic* element, image::ElementRef* where) override {
    const auto position = index_.Find(element);
    if (!position) return false;
    *where = {0, kind_, *position};
    return true;
  }

  bool GetEntry(int kind, std::uint32_t index, image::EntryView* entry) override {
    if (kind != kind_ || index >= records_.size()) return false;
    *entry = {&records_[index].head, links_, {}, operands_};
    return true;
  }

  bool GetInitialValues(int* kind, image::InitialValues* values) override {
    *kind = kind_;
    values->clear();
    for (const Record& r : records_) values->emplace_back(static_cast<std::int32_t>(r.head.id), r.initial);
    return true;
  }

  // Every linking record gets this many more links to the same target.
  void AddExtraLinks(std::size_t n) { extraLinks_ = n; }
  std::size_t records() const { return records_.size(); }

 protected:
  void WriteSections(image::ImageLayout& out) override {
    out.BeginSection(static_cast<std::uint16_t>(kind_ * 256 + 13));
    for (const Record& r : records_) out.AppendHead(r.head, kValues, {r.initial.ToI4().value_or(0) != 0 ? 1 : 0});
    out.BeginSection(static_cast<std::uint16_t>(kind_ * 256 + 14));
    for (const auto& link : links_) out.Append(link);
    out.BeginSection(static_cast<std::uint16_t>(kind_ * 256 + 15));
    out.BeginSection(static_cast<std::uint16_t>(kind_ * 256 + 16));
    for (const auto& operand : operands_) out.Append(operand);
  }

 private:
  struct Record {
    image::ResourceHead head;
    ComPtr<IBasic> element;
    kvo::com::Variant initial;
  };

  LONG type_;
  std::uint8_t kind_;
  std::size_t extraLinks_ = 0;
  std::vector<Record> records_;
  image::ElementIndex index_;
  std::vector<image::LinkEntry> links_;
  std::vector<image::OperandEntry> operands_;
};

// A table always sent, with one section of fixed records: a stand-in for
// the tables whose records always exist.
class SampleFixedTable : public image::CSectionTable {
 public:
  static constexpr image::FieldSpec kFields[] = {image::U16, image::Reserved(1), image::U32};
  static constexpr image::RecordLayout kRecord{kFields};

  SampleFixedTable(image::CImageBuilder& builder, IBasic* root, std::uint16_t section, int records)
      : CSectionTable(builder, root), section_(section), records_(records) {}

 protected:
  void WriteSections(image::ImageLayout& out) override {
    out.BeginSection(section_);
    for (int i = 0; i < records_; ++i) out.Append(kRecord, {section_, 0x01020304 + i});
  }
  bool SentWhenEmpty() const override { return true; }

 private:
  std::uint16_t section_;
  int records_;
};

// Resource tables for the sample project: inputs (type 17, kind 8), flags
// (type 10, kind 1) and integers (type 11, kind 2); the program table's
// slot holds a fixed table.
inline image::TableFactory SampleTables(std::map<image::TableId, SampleResourceTable*>* made = nullptr) {
  return [made](image::TableId id, image::CImageBuilder& b, IBasic* root) -> std::unique_ptr<image::CImageTable> {
    auto resource = [&](LONG type, std::uint8_t kind) {
      auto table = std::make_unique<SampleResourceTable>(b, root, type, kind);
      if (made) (*made)[id] = table.get();
      return table;
    };
    switch (id) {
      case image::TableId::Inputs: return resource(17, 8);
      case image::TableId::Flags: return resource(10, 1);
      case image::TableId::Integers: return resource(11, 2);
      case image::TableId::Program: return std::make_unique<SampleFixedTable>(b, root, 4, 3);
      default: return nullptr;
    }
  };
}

// The whole image as the download takes it.
struct Image {
  image::Bytes first;
  LONG blockCount = 0;
  std::vector<image::Bytes> blocks;
  bool operator==(const Image&) const = default;
};
inline Image TakeImage(image::CImageBuilder& builder) {
  Image out;
  builder.GetFirstBlock(&out.blockCount, &out.first);
  image::Bytes block;
  while (builder.GetNextBlock(&block)) out.blocks.push_back(block);
  return out;
}

}  // namespace kvo::imagetest
