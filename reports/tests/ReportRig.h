#pragma once
// Small project trees for the report tests: elements of the model's element
// base whose texts, notes, values and types a test sets, a root with a time
// stamp, the model's walker offered by class identifier, and the editor's
// document as a fake.

#include <string>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/fakes/FakeDocument.h"
#include "kvo/interfaces/ServerClasses.h"
#include "kvo/server/Module.h"
#include "kvo/server/Res.h"
#include "kvo/testing/WalkerClass.h"

namespace kvo::printtest {

using kvo::com::ComPtr;

class Node : public kvo::server::CRes {
 public:
  const CLSID& ClassId() const override {
    static constexpr CLSID kClsid = kvo::com::MakeGuid("{3E5B7A10-2C4D-4B6E-8F90-A1B2C3D4E5F6}");
    return kClsid;
  }
};

// An element: its text is also its tree text; `note` holds its sub-notes as
// the model keeps them, each closed by a "|" ("|sub-note 0|sub-note 1|").
inline ComPtr<Node> Add(IBasic* parent, LONG type, const std::string& text, const std::string& note = {},
                        const std::string& value = {}) {
  auto node = kvo::com::MakeObject<Node>();
  node->put_type(type);
  node->put_Text(kvo::com::Bstr::FromAnsi(text).Get());
  node->put_Note(kvo::com::Bstr::FromAnsi(note).Get());
  node->put_Value(kvo::com::Bstr::FromAnsi(value).Get());
  if (parent) parent->InsertChild(node.Get(), nullptr);
  return node;
}

// The project root: its text begins with the time stamp 2003-11-25 09:30.
inline ComPtr<Node> MakeRoot(const std::string& note = "|Kunde A|B|C|") {
  return Add(nullptr, 81, "200311250930", note);
}

using kvo::testing::WalkerClass;

}  // namespace kvo::printtest
