#pragma once
// The rows that tie an element class to its XML tags.

#include <cstdint>

#include "kvo/com/Types.h"

namespace kvo::server {

class ElementDescriptor;  // an XML tag's attribute list

struct TagRow {
  LONG type;            // element type number; 0 matches any type
  const char* tag;      // the XML tag
  std::uint8_t flags[2];  // the second records whether the descriptor took its defaults
  ElementDescriptor* descriptor;
};

}  // namespace kvo::server
