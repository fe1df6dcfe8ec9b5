/*
 * Exercises object lifetime, interface lookup and reference counting with three small interfaces
 * and the classes that implement them. The destructors of Base and Broken add to g_destroyed,
 * which lets a test pin down the release that ended an object. Tests that read this counter set it
 * to zero first, while the module lock is compared with a count taken at the start. Where a test
 * needs the current reference count, it pairs AddRef with Release and reads what Release returns.
 */
#include <gtest/gtest.h>

#include "kvo/com/Object.h"

using namespace kvo::com;

namespace {

struct IAlpha : IUnknown {
  static constexpr IID iid = MakeGuid("{A1000000-0000-0000-0000-000000000001}");
  using Base = IUnknown;
  virtual int Alpha() = 0;
};
// Derived interface: asking for IAlpha through an IBeta-only object works.
struct IBeta : IAlpha {
  static constexpr IID iid = MakeGuid("{A1000000-0000-0000-0000-000000000002}");
  using Base = IAlpha;
  virtual int Beta() = 0;
};
struct IGamma : IUnknown {
  static constexpr IID iid = MakeGuid("{A1000000-0000-0000-0000-000000000003}");
  using Base = IUnknown;
  virtual int Gamma() = 0;
};

// Shared by the tests in this file. A Layer counts once as well, through the destructor it
// inherits from Base.
int g_destroyed = 0;

class Base : public ComObject<IBeta> {
 public:
  ~Base() override { ++g_destroyed; }
  int Alpha() override { return 1; }
  int Beta() override { return 2; }
};

// A layer that only adds what differs.
class Layer : public ComExtend<Base, IGamma> {
 public:
  int Gamma() override { return 3; }
  int Beta() override { return 20; }
};

class Broken : public ComObject<IAlpha> {
 public:
  ~Broken() override { ++g_destroyed; }
  // Fails after the constructor has finished, so a complete object exists that the creating code
  // has to destroy.
  HRESULT FinalConstruct() override { return E_ACCESSDENIED; }
  int Alpha() override { return 0; }
};

}  // namespace

TEST(ComObject, AnswersListedInterfacesAndTheirParents) {
  g_destroyed = 0;
  auto obj = MakeObject<Base>();
  ASSERT_TRUE(obj);
  auto alpha = obj.As<IAlpha>();
  ASSERT_TRUE(alpha);
  EXPECT_EQ(alpha->Alpha(), 1);
  EXPECT_FALSE(obj.As<IGamma>());
  ComPtr<IGamma> none;
  EXPECT_EQ(obj->QueryInterface(IGamma::iid, none.PutVoid()), E_NOINTERFACE);
  // The missing output pointer decides the result, even though the interface asked for is unknown
  // too.
  EXPECT_EQ(obj->QueryInterface(IID_NULL, nullptr), E_POINTER);
  obj.Reset();
  // alpha held the last reference after obj let go, so the object dies here.
  alpha.Reset();
  EXPECT_EQ(g_destroyed, 1);
}

TEST(ComObject, ExtendedLayerKeepsOneIdentityAndOneCount) {
  g_destroyed = 0;
  {
    auto layer = MakeObject<Layer>();
    auto gamma = layer.As<IGamma>();
    auto beta = layer.As<IBeta>();
    ASSERT_TRUE(gamma && beta);
    EXPECT_EQ(gamma->Gamma(), 3);
    EXPECT_EQ(beta->Beta(), 20);  // the layer's override
    // Every interface gives the same IUnknown.
    EXPECT_EQ(gamma.As<IUnknown>().Get(), beta.As<IUnknown>().Get());
    EXPECT_EQ(layer.As<IUnknown>().Get(), layer->GetUnknown());
    layer.Reset();
    beta.Reset();
    EXPECT_EQ(g_destroyed, 0);  // gamma still holds it
  }
  EXPECT_EQ(g_destroyed, 1);
}

TEST(ComObject, FailedFinalConstructDestroysTheObject) {
  g_destroyed = 0;
  // Starts as a non-null value to show that a failed creation clears the output.
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateObject<Broken>(IAlpha::iid, &p), E_ACCESSDENIED);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(g_destroyed, 1);
  // The object is built before the query for IGamma fails, so it must be destroyed again: the
  // counter goes from 1 to 2.
  EXPECT_EQ(CreateObject<Base>(IGamma::iid, &p), E_NOINTERFACE);
  EXPECT_EQ(g_destroyed, 2);
}

TEST(ComObject, ModuleLockFollowsObjectsAndFactoryLocks) {
  // Taken as a baseline, so the test does not depend on the lock being zero when it starts.
  const long before = ModuleLock::Count();
  auto obj = MakeObject<Base>();
  EXPECT_EQ(ModuleLock::Count(), before + 1);
  auto factory = MakeObject<ClassFactory>(&CreateObject<Base>);
  EXPECT_EQ(ModuleLock::Count(), before + 1);  // a factory alone holds nothing
  factory->LockServer(TRUE);
  EXPECT_EQ(ModuleLock::Count(), before + 2);
  factory->LockServer(FALSE);
  ComPtr<IAlpha> made;
  // A non-null outer object asks for aggregation, which is refused. The count checked below shows
  // that this attempt left no object behind.
  EXPECT_EQ(factory->CreateInstance(obj.Get(), IAlpha::iid, made.PutVoid()), CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(nullptr, IAlpha::iid, made.PutVoid()), S_OK);
  EXPECT_EQ(ModuleLock::Count(), before + 2);
  made.Reset();
  obj.Reset();
  EXPECT_EQ(ModuleLock::Count(), before);
}

TEST(ComPtr, CountsReferences) {
  ComPtr<IBeta> obj = MakeObject<Base>();
  IBeta* raw = obj.Get();
  {
    ComPtr<IBeta> copy = obj;
    ComPtr<IBeta> moved = std::move(copy);
    // Moving hands the reference over, so obj and moved are the two holders. AddRef makes it 3 and
    // Release reports 2.
    EXPECT_FALSE(copy);
    raw->AddRef();
    EXPECT_EQ(raw->Release(), 2u);
  }
  IBeta* out = nullptr;
  ASSERT_EQ(obj.CopyTo(&out), S_OK);
  // CopyTo added a reference and Adopt takes it over without adding another. If Adopt counted
  // again, the Release below would report 3.
  ComPtr<IBeta> adopted = ComPtr<IBeta>::Adopt(out);
  raw->AddRef();
  EXPECT_EQ(raw->Release(), 2u);
  adopted.Reset();
  // Detach gives up the pointer without releasing it, so the last reference has to be dropped by
  // hand.
  IBeta* detached = obj.Detach();
  EXPECT_FALSE(obj);
  EXPECT_EQ(detached->Release(), 0u);
}
