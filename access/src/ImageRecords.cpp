/*
 * Encodes records into the image's data and keeps a header of 4-byte section descriptors in step
 * with them. BeginSection opens a descriptor with length 0; closing a record updates that length
 * and tells the cutter the record's size. Errors are noted through Fail while writing goes on, so
 * error() has to be read before the result is used.
 */
#include "kvo/access/ImageRecords.h"

#include <algorithm>

#include "kvo/interfaces/KvoLink.h"

namespace kvo::access::image {

void ImageLayout::BeginSection(std::uint16_t id) {
  PutU16(header_, id);
  PutU16(header_, 0);
  sectionStart_ = data_.size();
}

// Reserved fields take no value and become zeros. Numbers go low byte first: 0x1234 in two bytes
// is 34 12. A text of 3 characters in a field of 5 gets two zeros, a longer one is cut. Missing
// values are filled with zeros so that the record keeps its width.
void ImageLayout::Encode(const RecordLayout& layout, std::initializer_list<FieldValue> values) {
  const FieldValue* value = values.begin();
  for (const FieldSpec& f : layout.fields()) {
    if (f.kind == FieldKind::Reserved) {
      data_.insert(data_.end(), f.width, BYTE{0});
      continue;
    }
    if (value == values.end()) {
      Fail(E_INVALIDARG);
      data_.insert(data_.end(), f.width, BYTE{0});
      continue;
    }
    const FieldValue& v = *value++;
    if (f.kind == FieldKind::Text) {
      const std::size_t n = std::min<std::size_t>(v.text.size(), f.width);
      data_.insert(data_.end(), v.text.begin(), v.text.begin() + static_cast<std::ptrdiff_t>(n));
      data_.insert(data_.end(), f.width - n, BYTE{0});
      continue;
    }
    if ((f.kind == FieldKind::Index && (v.number < 0 || v.number > kIndexLimit)) ||
        (f.kind == FieldKind::Count && (v.number < 0 || v.number > kCountLimit))) {
      Fail(kvo::link::ERR_PROGRAM_TOO_BIG);
    }
    const auto n = static_cast<std::uint64_t>(v.number);
    for (unsigned i = 0; i < f.width; ++i) data_.push_back(static_cast<BYTE>(n >> (8 * i)));
  }
  if (value != values.end()) Fail(E_INVALIDARG);
}

void ImageLayout::Append(const RecordLayout& layout, std::initializer_list<FieldValue> values) {
  const std::size_t start = data_.size();
  Encode(layout, values);
  Close(start);
}

// The head and the value fields are closed together, so the cutter counts them as one entry.
void ImageLayout::AppendHead(const ResourceHead& h, const RecordLayout& valueFields,
                             std::initializer_list<FieldValue> values) {
  const std::size_t start = data_.size();
  Encode(kResourceHead, {h.firstLink, h.linkCount, h.firstEvent, h.eventCount, h.id, h.attribute});
  Encode(valueFields, values);
  Close(start);
}

void ImageLayout::Close(std::size_t recordStart) {
  if (header_.empty()) Fail(E_UNEXPECTED);  // a record outside any section
  cutter_.Entry(data_.size() - recordStart);
  // The length covers the section so far: two records of 20 bytes store 20, then 40.
  const std::size_t length = data_.size() - sectionStart_;
  if (length > kSectionLimit) Fail(kvo::link::ERR_PROGRAM_TOO_BIG);
  if (header_.size() >= 4) {
    const auto stored = static_cast<unsigned>(std::min(length, kSectionLimit));
    header_[header_.size() - 2] = static_cast<BYTE>(stored);
    header_[header_.size() - 1] = static_cast<BYTE>(stored >> 8);
  }
}

std::vector<BlockSpan> ImageLayout::Cut() { return cutter_.Finish(); }

// Reads the descriptors back; 05 00 28 00 is id 5 with length 40. Up to three bytes left over at
// the end are ignored.
std::vector<SectionDescriptor> ReadDescriptors(std::span<const BYTE> header) {
  std::vector<SectionDescriptor> out;
  for (std::size_t i = 0; i + 4 <= header.size(); i += 4) {
    out.push_back({static_cast<std::uint16_t>(header[i] | header[i + 1] << 8),
                   static_cast<std::uint16_t>(header[i + 2] | header[i + 3] << 8)});
  }
  return out;
}

}  // namespace kvo::access::image
