/*
 * Puts a downloaded program image back together from its blocks and checks that its tables fit one
 * another. Read cuts the joined data into sections as the first block announces them, and has to
 * succeed before the rest means anything. Section, Count and Record then look entries up, and
 * CheckInvariants uses them to follow the indexes from table to table. EntrySize and RecordSize
 * hold the layout that these steps share, with 0 standing for an unknown id or kind.
 */
#include "kvo/emulator/ProgramImage.h"

namespace kvo::emulator {

namespace {

constexpr std::size_t kBlockLimit = 999;

// Program sections: id and entry size.
enum : std::uint16_t {
  kSteps = 4, kBranches = 5, kGroupEntries = 6, kConditions = 7, kConditionOperands = 8, kActions = 9,
  kActionOperands = 10, kCases = 19, kCaseVariables = 20, kCase8 = 23, kCase16 = 24, kCase32 = 25,
};

// Part 0 holds a kind's records, 1 their links, 2 their events and 3 the operands of those events.
// Kind 2, part 1 is section 2 * 256 + 14 = 526.
std::uint16_t ResourceSection(int kind, int part) { return static_cast<std::uint16_t>(kind * 256 + 13 + part); }

}  // namespace

std::size_t ProgramImage::EntrySize(std::uint16_t id) {
  switch (id) {
    case 1: return 1;
    case 2: return 2;
    case 3: return 4;
    case kSteps: return 5;
    case kBranches: return 12;
    case kGroupEntries: return 9;
    case kConditions: return 8;
    case kConditionOperands: return 5;
    case kActions: return 12;
    case kActionOperands: return 5;
    case kCases: return 17;
    case kCaseVariables: return 5;
    case 21: return 9;
    case 22: return 8;
    case kCase8: return 7;
    case kCase16: return 8;
    case kCase32: return 10;
    default: break;
  }
  // Undoes ResourceSection: 526 has low byte 14, so it is part 1 of kind 526 >> 8 = 2. The fixed
  // ids must be handled first, as they do not follow this scheme.
  const int part = (id & 0xFF) - 13;
  if (part == 0) return RecordSize(id >> 8);
  if (part == 1) return 4;
  if (part == 2) return 12;
  if (part == 3) return 5;
  return 0;
}


// Earlier contents are dropped at once, so after a false return the sections may be missing or
// empty. The error text is written only on failure, and the pointer must then be valid.
bool ProgramImage::Read(const Bytes& first, const std::vector<Bytes>& blocks, std::string* error) {
  order_.clear();
  sections_.clear();
  std::vector<std::pair<std::uint16_t, std::size_t>> descriptors;
  std::size_t at = 0;
  for (;; at += 4) {
    if (at + 4 > first.size()) {
      *error = "the first block has no end mark";
      return false;
    }
    const unsigned id = U16(first, at), length = U16(first, at + 2);
    // An id of zero with a length, or a length of zero with an id, is still a descriptor.
    if (id == 0 && length == 0) break;
    if (sections_.contains(static_cast<std::uint16_t>(id))) {
      *error = "section " + std::to_string(id) + " twice";
      return false;
    }
    descriptors.emplace_back(static_cast<std::uint16_t>(id), length);
    // Creates the section empty right away, which lets the check above find a repeated id and
    // keeps a section of length 0 present.
    sections_[static_cast<std::uint16_t>(id)];
    order_.push_back(static_cast<std::uint16_t>(id));
  }
  if (at + 4 != first.size()) {
    *error = "bytes after the first block's end mark";
    return false;
  }
  // Block borders carry no meaning: a section may begin in one block and end in another, so the
  // blocks are joined before they are cut.
  Bytes data;
  for (const Bytes& b : blocks) {
    if (b.empty() || b.size() > kBlockLimit) {
      *error = "a block of " + std::to_string(b.size()) + " bytes";
      return false;
    }
    data.insert(data.end(), b.begin(), b.end());
  }
  std::size_t offset = 0;
  // Sections lie in the order announced, without gaps: lengths 10 and 12 take bytes 0 to 9 and 10
  // to 21. The descriptor list is walked because it keeps that order.
  for (const auto& [id, length] : descriptors) {
    if (offset + length > data.size()) {
      *error = "the data ends inside section " + std::to_string(id);
      return false;
    }
    sections_[id].assign(data.begin() + static_cast<std::ptrdiff_t>(offset),
                         data.begin() + static_cast<std::ptrdiff_t>(offset + length));
    offset += length;
  }
  if (offset != data.size()) {
    *error = "data beyond the announced sections";
    return false;
  }
  return true;
}

// Null means the section was not announced; an announced one of length 0 gives a pointer to empty
// bytes. The pointer is good until the next Read.
const ProgramImage::Bytes* ProgramImage::Section(std::uint16_t id) const {
  auto it = sections_.find(id);
  return it == sections_.end() ? nullptr : &it->second;
}

std::size_t ProgramImage::RecordSize(int kind) {
  switch (kind) {
    case 1: case 8: case 9: case 11: case 12: case 13: case 14: case 25: case 26: case 27: case 28: case 29:
    case 30: case 31: case 38: return 16;
    case 0: case 6: case 15: case 20: case 21: case 22: case 23: return 18;
    case 2: case 3: case 19: return 21;
    case 4: case 5: case 10: case 16: case 17: return 27;
    case 7: return 30;
    case 18: return 47;
    case 24: return 31;
    default: return 0;
  }
}

std::size_t ProgramImage::Count(std::uint16_t id, std::size_t entrySize) const {
  const Bytes* s = Section(id);
  // An absent section and an entry size of 0 both count as no entries, so a limit test against the
  // result fails for any index.
  return s && entrySize ? s->size() / entrySize : 0;
}

std::optional<ProgramImage::Bytes> ProgramImage::Record(int kind, std::size_t index) const {
  const std::size_t size = RecordSize(kind);
  const Bytes* s = Section(ResourceSection(kind, 0));
  // Kind 2 has records of 21 bytes, so index 1 is bytes 21 to 41 and needs a section of at least
  // 42.
  if (!s || size == 0 || (index + 1) * size > s->size()) return std::nullopt;
  return Bytes(s->begin() + static_cast<std::ptrdiff_t>(index * size),
               s->begin() + static_cast<std::ptrdiff_t>((index + 1) * size));
}

// Collects each broken rule instead of stopping at the first; an empty result means that the rules
// checked here hold.
std::vector<std::string> ProgramImage::CheckInvariants() const {
  std::vector<std::string> broken;
  auto fail = [&](std::string what) { broken.push_back(std::move(what)); };
  const std::size_t steps = Count(kSteps, 5);

  // A (constant flag, kind, index) operand.
  auto operandHolds = [&](const Bytes& s, std::size_t at) {
    const int flag = s[at], kind = s[at + 1];
    const unsigned index = U16(s, at + 2);
    // Constants of kind 0, 1 and 2 lie in sections 1, 2 and 3 with entries of 1, 2 and 4 bytes.
    // The test of kind comes first because it bounds the shift. Without the flag, the operand must
    // name an existing record.
    if (flag == 1) return kind <= 2 && index < Count(static_cast<std::uint16_t>(kind + 1), 1u << kind);
    return flag == 0 && Record(kind, index).has_value();
  };
  auto stepHolds = [&](unsigned step) { return step < steps; };

  // Section sizes.
  for (const auto& [id, bytes] : sections_) {
    const std::size_t entry = EntrySize(id);
    if (entry == 0 || bytes.size() % entry != 0) fail("section " + std::to_string(id) + " is no whole number of entries");
  }

  // Resource records and their lists.
  for (int kind = 0; kind < 39; ++kind) {
    const std::size_t size = RecordSize(kind);
    const Bytes* records = Section(ResourceSection(kind, 0));
    if (!size || !records) continue;
    const Bytes empty;
    const Bytes* links = Section(ResourceSection(kind, 1));
    const Bytes* events = Section(ResourceSection(kind, 2));
    const Bytes* operands = Section(ResourceSection(kind, 3));
    // An absent list is treated as an empty one, so a record that claims entries in it is
    // reported.
    if (!links) links = &empty;
    if (!events) events = &empty;
    if (!operands) operands = &empty;
    const std::string name = "kind " + std::to_string(kind);
    for (std::size_t r = 0; r * size < records->size(); ++r) {
      const std::size_t at = r * size;
      // A record opens with the first link at byte 0 and the link count at 4, then the first event
      // at 5 and the event count at 9.
      const unsigned firstLink = U16(*records, at), linkCount = (*records)[at + 4];
      const unsigned firstEvent = U16(*records, at + 5), eventCount = (*records)[at + 9];
      const std::string rec = name + " record " + std::to_string(r);
      // First link 3 with 2 links needs (3 + 2) * 4 = 20 bytes of list. Without links, the first
      // link has to be 0; events follow the same two rules with entries of 12 bytes.
      if (linkCount && (firstLink + linkCount) * 4 > links->size()) fail(rec + ": links beyond its list");
      if (!linkCount && firstLink) fail(rec + ": a first link without links");
      if (eventCount && (firstEvent + eventCount) * 12 > events->size()) fail(rec + ": events beyond its list");
      if (!eventCount && firstEvent) fail(rec + ": a first event without events");
      if ((*records)[at + 2] | (*records)[at + 3] | (*records)[at + 7] | (*records)[at + 8]) {
        fail(rec + ": reserved bytes not zero");
      }
    }
    for (std::size_t l = 0; l + 4 <= links->size(); l += 4) {
      // A link names its target by a kind byte and an index, and the target may be of another
      // kind.
      if (!Record((*links)[l], U16(*links, l + 1))) fail(name + " link " + std::to_string(l / 4) + ": no such record");
    }
    for (std::size_t e = 0; e + 12 <= events->size(); e += 12) {
      const unsigned operand = U16(*events, e + 4), step = U16(*events, e + 8);
      // Operand 0 stands for none, so the list's entry 0 cannot be named by an event. The step is
      // checked only when the image has steps.
      if (operand && operand * 5 >= operands->size()) fail(name + " event " + std::to_string(e / 12) + ": no such operand");
      if (steps && !stepHolds(step)) fail(name + " event " + std::to_string(e / 12) + ": no such step");
    }
    for (std::size_t o = 0; o + 5 <= operands->size(); o += 5) {
      if (!operandHolds(*operands, o)) fail(name + " operand " + std::to_string(o / 5) + ": names nothing");
    }
  }

  // Program steps: each run ends, each index names an entry.
  if (const Bytes* s = Section(kSteps)) {
    // Every step takes 5 bytes and opens with its operation, where 0 ends a run. In a section of
    // 15 bytes the last operation is byte 10.
    if (!s->empty() && (*s)[s->size() - 5] != 0) fail("the last step run has no end");
    for (std::size_t at = 0; at + 5 <= s->size(); at += 5) {
      const int op = (*s)[at];
      const unsigned index = U16(*s, at + 1);
      // The operation selects the table its index points into: 1 steps, 2 actions, 3 branches, 4
      // cases. For 0 the limit of 1 leaves index 0 as the sole valid value.
      const std::size_t limit = op == 1 ? steps : op == 2 ? Count(kActions, 12) : op == 3 ? Count(kBranches, 12)
                                : op == 4 ? Count(kCases, 17) : 1;
      if (op > 4 || index >= limit) fail("step " + std::to_string(at / 5) + ": names nothing");
    }
  }
  if (const Bytes* s = Section(kActions)) {
    for (std::size_t at = 0; at + 12 <= s->size(); at += 12) {
      const int kind = (*s)[at];
      // Kind 15 is exempt from needing a target record. Parameter 0 below means that there is
      // none.
      if (kind != 15 && !Record(kind, U16(*s, at + 1))) fail("action " + std::to_string(at / 12) + ": no target");
      const unsigned parameter = U16(*s, at + 8);
      if (parameter && parameter >= Count(kActionOperands, 5)) fail("action " + std::to_string(at / 12) + ": no parameter");
    }
  }
  // These three sections share the operand layout, so one test serves them.
  for (std::uint16_t id : {kActionOperands, kConditionOperands, kCaseVariables}) {
    if (const Bytes* s = Section(id)) {
      for (std::size_t at = 0; at + 5 <= s->size(); at += 5) {
        if (!operandHolds(*s, at)) fail("operand " + std::to_string(at / 5) + " of section " + std::to_string(id) + ": names nothing");
      }
    }
  }
  if (const Bytes* s = Section(kConditions)) {
    for (std::size_t at = 0; at + 8 <= s->size(); at += 8) {
      const unsigned operand = U16(*s, at + 4);
      if (operand && operand >= Count(kConditionOperands, 5)) fail("condition " + std::to_string(at / 8) + ": no operand");
    }
  }
  if (const Bytes* s = Section(kGroupEntries)) {
    const std::size_t entries = s->size() / 9;
    // An operator of 0xFFFF marks the last member of a group. The flag therefore ends up true when
    // the final entry still expects another one after it.
    bool open = false;
    for (std::size_t at = 0; at + 9 <= s->size(); at += 9) {
      const int type = (*s)[at];
      const unsigned index = U16(*s, at + 1), op = U16(*s, at + 5);
      // Type 2 refers to another group entry, type 3 to a condition; other types are refused.
      if ((type == 2 && index >= entries) || (type == 3 && index >= Count(kConditions, 8)) || (type != 2 && type != 3)) {
        fail("group entry " + std::to_string(at / 9) + ": names nothing");
      }
      if (op != 0xFFFF && op != 48 && op != 49) fail("group entry " + std::to_string(at / 9) + ": no operator");
      open = op != 0xFFFF;
    }
    if (open) fail("the last condition group has no last member");
  }
  if (const Bytes* s = Section(kBranches)) {
    for (std::size_t at = 0; at + 12 <= s->size(); at += 12) {
      // Needs the group entry that starts its condition and two steps, both of which must exist.
      if (U16(*s, at) >= Count(kGroupEntries, 9) || !stepHolds(U16(*s, at + 4)) || !stepHolds(U16(*s, at + 8))) {
        fail("branch " + std::to_string(at / 12) + ": names nothing");
      }
    }
  }
  if (const Bytes* s = Section(kCases)) {
    for (std::size_t at = 0; at + 17 <= s->size(); at += 17) {
      const unsigned width = U16(*s, at);
      // Widths 0, 1 and 2 lead to sections 23, 24 and 25, with entries of 7, 8 and 10 bytes. The
      // test width > 2 comes first below, so a wrong width is reported before its section is
      // looked up.
      const std::uint16_t section = static_cast<std::uint16_t>(kCase8 + width);
      const std::size_t entrySize = width == 0 ? 7 : width == 1 ? 8 : 10;
      const std::string name = "case " + std::to_string(at / 17);
      if (width > 2 || U16(*s, at + 8) >= Count(section, entrySize)) fail(name + ": no values");
      if (U16(*s, at + 4) >= Count(kCaseVariables, 5)) fail(name + ": no variable");
      // The flag at byte 12 must be 1, so a case without a default step is reported.
      if ((*s)[at + 12] != 1 || !stepHolds(U16(*s, at + 13))) fail(name + ": no default");
    }
  }
  for (int w = 0; w < 3; ++w) {
    const std::size_t entrySize = w == 0 ? 7 : w == 1 ? 8 : 10;
    if (const Bytes* s = Section(static_cast<std::uint16_t>(kCase8 + w))) {
      const std::size_t entries = s->size() / entrySize;
      for (std::size_t i = 0; i < entries; ++i) {
        const unsigned skip = U16(*s, i * entrySize), step = U16(*s, i * entrySize + 2);
        // A skip may lead to just past the last entry but no further. With 5 entries, entry 3 may
        // skip 2 and reach 5, while a skip of 3 gives 6 and fails.
        if (i + skip >= entries + 1 || !stepHolds(step)) fail("case value " + std::to_string(i) + ": names nothing");
      }
    }
  }
  return broken;
}

}  // namespace kvo::emulator
