/*
 * Gives a test a live document with recording fakes around it. The order is fixed: the neighbour
 * classes are registered before the document is made and revoked after it is released, so that it
 * finds them for its whole life. Tests reach the document's methods through Call, which goes by
 * dispatch id, and read the fakes' lists to see what it asked for.
 */
#pragma once
// A document on a fake frame and a fake command handler, in a staged
// program folder of its own.

#include <gtest/gtest.h>

#include <memory>

#include "DocRig.h"
#include "kvo/com/Dispatch.h"
#include "kvo/testing/TempDir.h"

namespace kvo::doctest {

class DocFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // handlerAvailable_ is read here, so a derived fixture must set it before SetUp runs.
    neighbours_ = std::make_unique<Neighbours>(handlerAvailable_ ? handler.Get() : nullptr);
    std::filesystem::create_directories(staged / "Debug");
    frame.SetMode(kvo::doc::ModeConf | kvo::doc::ModeEdit);
    doc = kvo::com::MakeObject<kvo::editor::CDomaroDoc>(frame,
                                                        kvo::editor::CDomaroDoc::Options{staged / "Debug"});
    ASSERT_TRUE(doc);
  }
  void TearDown() override {
    if (doc) {
      doc->SetRoot(nullptr);
      doc->ReleaseCommandHandler();
    }
    // The fake handler holds a reference to the document from Init; it is dropped here so that the
    // document can go.
    handler->document = nullptr;
    doc = nullptr;
    neighbours_.reset();
  }

  // Calls a method of IDomaroDoc through IDispatch.
  kvo::com::Variant Call(DISPID id, std::vector<kvo::com::Variant> args = {}, HRESULT expect = S_OK) {
    kvo::com::Variant result;
    EXPECT_EQ(kvo::com::CallMethod(static_cast<IDomaroDoc*>(doc.Get()), id, std::move(args), &result), expect)
        << "dispatch id " << id;
    return result;
  }
  static std::string Text(const VARIANT& v) { return v.vt == VT_BSTR ? kvo::com::BstrToAnsi(v.bstrVal) : "<no text>"; }
  static bool Bool(const VARIANT& v) { return v.vt == VT_BOOL && v.boolVal != VARIANT_FALSE; }

  bool handlerAvailable_ = true;
  kvo::testing::TempDir dir{"kvo-doc"};
  std::filesystem::path staged = dir / "Domaro";
  FakeFrame frame;
  kvo::com::ComPtr<FakeCmdHandler> handler = kvo::com::MakeObject<FakeCmdHandler>();
  kvo::com::ComPtr<kvo::editor::CDomaroDoc> doc;

 private:
  std::unique_ptr<Neighbours> neighbours_;
};

}  // namespace kvo::doctest
