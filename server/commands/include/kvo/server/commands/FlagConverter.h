#pragma once
// The lock-flag converter: over an element and its whole subtree it grants
// (unlock) or withdraws (lock) every permission whose lock bit is set. A
// locked element, typically a function block taken from a library, keeps
// its lock bits; unlocking only hands the guarded permissions back.

#include <string_view>

#include "kvo/interfaces/ServerInterfaces.h"

namespace kvo::server {

class CFlagConverter {
 public:
  enum Mode : LONG { Unlock = 0, Lock = 1 };

  // Converts `start` and every element below it that `rule` selects (an
  // empty rule: every element); any mode other than 0 locks.
  HRESULT Apply(IBasic* start, LONG mode, std::string_view rule = {}) const;

  // The flags word of one element after the conversion; `parentType` is
  // the type of the element's parent (values inside settings groups stay
  // editable when locked).
  static ULONG Convert(ULONG flags, LONG mode, LONG parentType);
};

}  // namespace kvo::server
