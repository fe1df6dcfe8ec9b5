// The communication set-up command over a fake status object: the
// connection state from the link indications and the controller's version,
// the port and its profile value, the subscribers, and what the command
// does without kvolink.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "ComSetupRig.h"
#include "FakeStatus.h"
#include "kvo/com/Threads.h"
#include "kvo/registry/Registry.h"
#include "kvo/server/Module.h"
#include "kvo/server/controller/ComSetup.h"
#include "kvo/sys/Text.h"
#include "kvo/ui/ModalDriver.h"

namespace kvo::ctrltest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using kvo::com::ComPtr;
namespace link = kvo::link;
namespace connection = kvo::server::connection;

const std::string kUpgradeText = kvo::sys::Utf8ToAnsi(
    "Firmwaren i KVO Controller skal opgraderes!\nHusk at hente et evt. KVO projekt i KVO Controlleren inden "
    "opgraderingen");

// The members are built before the constructor body runs, so the fake status class is already
// registered when Make creates the command. The destructor body runs before the members go, so the
// shutdown notice still finds the fake in place.
class ComSetup : public ::testing::Test, protected ComSetupParts {
 protected:
  ComSetup() { Make(); }
  ~ComSetup() override {
    if (command) command->Notify(2);
  }

  // Started up on the stored port, with nothing recorded yet.
  void StartUp() {
    // Start-up itself puts an uninit and an init in the fake's call list; Forget drops them so
    // that a test sees its own calls alone.
    ASSERT_EQ(command->Notify(1), S_OK);
    status->Forget();
  }

  ComPtr<FakeStatus> status = kvo::com::MakeObject<FakeStatus>();
  // Declared after status so that it is destroyed first: the class is revoked before the fake it
  // points to is released.
  FakeStatusClass offer{status.Get()};
};

TEST_F(ComSetup, PublishesItselfAndConnectsOnTheStoredPortAtStartUp) {
  ASSERT_TRUE(Published(kvo::server::kComSetupObjectName));
  EXPECT_TRUE(Published(kvo::server::kComSetupObjectName).As<ICmdComSetup>());
  EXPECT_EQ(State(), connection::NotConnected);

  // The port has to be in the profile before the start-up notice, which is when the command
  // connects on it; stored as 3, it comes back as "init 3".
  kvo::server::AppProfile().WriteProfileInt("COMSETUP", "COMPORT", 3);
  ASSERT_EQ(command->Notify(1), S_OK);
  EXPECT_THAT(status->calls, ElementsAre("uninit", "init 3"));
  EXPECT_EQ(status->callback, setup.As<IKVOStatusCallback>().Get());
  EXPECT_EQ(Port(), 3);
  EXPECT_EQ(State(), connection::NotConnected);
  EXPECT_THAT(document->Animations(), ElementsAre(0));

  ComPtr<IUnknown> handed;
  ASSERT_EQ(setup->GetKVOStatusPtr(handed.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(handed.As<IKVOStatus>().Get(), static_cast<IKVOStatus*>(status.Get()));

  // Shut down: the link is given up and the object released.
  ASSERT_EQ(command->Notify(2), S_OK);
  EXPECT_EQ(status->calls.back(), "uninit");
  EXPECT_EQ(setup->GetKVOStatusPtr(handed.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_FALSE(handed);
}

TEST_F(ComSetup, WithoutAStoredPortItConnectsOnPortOne) {
  const auto& profile = kvo::server::AppProfile();
  // An earlier test may have saved a port in the profile, and a leftover value would hide the
  // default of 1.
  kvo::reg::DeleteValue(kvo::reg::Hive::CurrentUser, profile.root() + "\\COMSETUP", "COMPORT");
  ASSERT_EQ(command->Notify(1), S_OK);
  EXPECT_THAT(status->calls, ElementsAre("uninit", "init 1"));
}

TEST_F(ComSetup, ThePortsInitialisationGivesTheState) {
  StartUp();
  const struct {
    HRESULT result;
    LONG state;
  } cases[] = {
      {link::E_KVO_PORT_IN_USE, connection::PortInUse},
      {E_FAIL, connection::PortNotOpened},
      {link::E_KVO_NO_CONNECTION, connection::PortNotOpened},
      {S_OK, connection::NotConnected},
  };
  auto subscriber = kvo::com::MakeObject<StateRecorder>();
  setup->ConnectCallback(subscriber.Get());
  // The port goes up by one per case, from 4 to 7, so the call list, Port and the profile value
  // show that this case's port was used and not the previous one's.
  LONG port = 4;
  for (const auto& c : cases) {
    status->initializeResult = c.result;
    status->Forget();
    ASSERT_EQ(setup->SetComPort(port), S_OK);
    EXPECT_THAT(status->calls, ElementsAre("uninit", "init " + std::to_string(port)));
    EXPECT_EQ(State(), c.state) << port;
    EXPECT_EQ(Port(), port);
    EXPECT_EQ(kvo::server::AppProfile().GetProfileInt("COMSETUP", "COMPORT", 0), port);
    ++port;
  }
  // Subscribers learn the state at the next indication only.
  EXPECT_THAT(subscriber->states, IsEmpty());
  EXPECT_THAT(document->Animations(), ElementsAre(0, 0, 0, 0, 0));
}

TEST_F(ComSetup, TheLinkIndicationsAndTheControllersVersionGiveTheState) {
  StartUp();
  const struct {
    const char* what;
    HRESULT versionResult;
    T_KVO_ControllerVersion version;
    LONG state;
    std::vector<LONG> animations;
    std::vector<std::string> statusTexts;
  } cases[] = {
      // The version's number is ((major * 10 + minor) * 10 + revision) * 10 + test.
      {"Windows program 1.0.0.0, the oldest good one", S_OK, {3, {1, 0, 0, 0}}, connection::Connected, {1}, {}},
      {"Windows program 3.1.0.7", S_OK, {3, {3, 1, 0, 7}}, connection::Connected, {1}, {}},
      {"no version", link::E_KVO_NO_CONNECTION, {3, {0, 0, 0, 0}}, connection::Connected, {1}, {}},
      {"terminal program", S_OK, {0, {3, 1, 0, 7}}, connection::NotConnected, {1, 0}, {"No connection to firmware"}},
      {"boot code", S_OK, {1, {1, 0, 0, 2}}, connection::NotConnected, {1, 0}, {"No connection to firmware"}},
      {"terminal program 2", S_OK, {2, {3, 1, 0, 7}}, connection::NotConnected, {1, 0}, {"No connection to firmware"}},
      {"Windows program 0.9.9.9, the newest too old", S_OK, {3, {0, 9, 9, 9}}, connection::FirmwareTooOld, {1}, {kUpgradeText}},
      {"Windows program 0.1.0.0", S_OK, {3, {0, 1, 0, 0}}, connection::FirmwareTooOld, {1}, {kUpgradeText}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh command and document per case keep states and texts apart; the cases still share the
    // fixture's fake status object, whose version fields are set below.
    ComSetupParts parts;
    parts.Make();
    ASSERT_EQ(parts.command->Notify(1), S_OK);
    auto subscriber = kvo::com::MakeObject<StateRecorder>();
    parts.setup->ConnectCallback(subscriber.Get());
    status->versionResult = c.versionResult;
    status->version = c.version;
    // Start-up has already added to the animation list, so the comparison begins after this count.
    // For a terminal program the new entries are 1 and then 0: the animation starts with the link
    // and stops when the version turns out wrong.
    const auto animationsBefore = parts.document->Animations().size();

    kvo::ui::ScriptedDriver driver;
    // The answer is queued before the indication because the upgrade box opens while the
    // indication is being handled.
    if (c.state == connection::FirmwareTooOld) driver.AnswerMessageBox(kvo::ui::IDOK);
    parts.Indicate(link::STATUS_LINK_UP);
    EXPECT_EQ(parts.State(), c.state);
    EXPECT_THAT(subscriber->states, ElementsAre(c.state));
    const auto animations = parts.document->Animations();
    EXPECT_EQ(std::vector<LONG>(animations.begin() + static_cast<std::ptrdiff_t>(animationsBefore), animations.end()),
              c.animations);
    EXPECT_EQ(parts.document->StatusTexts(), c.statusTexts);
    if (c.state == connection::FirmwareTooOld) {
      ASSERT_EQ(driver.boxes().size(), 1u);
      EXPECT_EQ(driver.boxes()[0].text, kUpgradeText);
      EXPECT_EQ(driver.boxes()[0].caption, "Domaro Demo");
      EXPECT_EQ(driver.boxes()[0].flags, kvo::ui::MB_OK | kvo::ui::MB_ICONINFORMATION);
    } else {
      EXPECT_THAT(driver.boxes(), IsEmpty());
    }
    EXPECT_THAT(driver.errors(), IsEmpty());
    parts.command->Notify(2);
  }
}

TEST_F(ComSetup, ALostLinkStopsTheAnimationAndOtherIndicationsLeaveTheState) {
  StartUp();
  auto subscriber = kvo::com::MakeObject<StateRecorder>();
  setup->ConnectCallback(subscriber.Get());
  Indicate(link::STATUS_LINK_UP);
  // An unknown indication still tells the subscribers the current state, hence the second 1 below,
  // but it adds no animation.
  Indicate(0x12345);
  EXPECT_EQ(State(), connection::Connected);
  Indicate(link::STATUS_LINK_DOWN);
  EXPECT_EQ(State(), connection::NotConnected);
  EXPECT_THAT(subscriber->states, ElementsAre(1, 1, 2));
  EXPECT_THAT(document->Animations(), ElementsAre(0, 1, 0));
}

TEST_F(ComSetup, SubscribersAreHeldUntilTheyLeave) {
  StartUp();
  auto twice = kvo::com::MakeObject<StateRecorder>();
  auto once = kvo::com::MakeObject<StateRecorder>();
  setup->ConnectCallback(twice.Get());
  setup->ConnectCallback(once.Get());
  setup->ConnectCallback(twice.Get());
  Indicate(link::STATUS_LINK_UP);
  EXPECT_THAT(twice->states, ElementsAre(1, 1));
  EXPECT_THAT(once->states, ElementsAre(1));

  // The command keeps a subscriber alive while it is subscribed.
  StateRecorder* raw = once.Get();
  raw->AddRef();
  // Release returns the count that is left: more than 1 means that something besides this test's
  // own pointer holds a reference.
  EXPECT_GT(raw->Release(), 1u);

  // Leaving takes one subscription away.
  setup->DisConnectCallback(twice.Get());
  setup->DisConnectCallback(once.Get());
  Indicate(link::STATUS_LINK_DOWN);
  // One of its two subscriptions is left, so the link going down adds a single 2.
  EXPECT_THAT(twice->states, ElementsAre(1, 1, 2));
  EXPECT_THAT(once->states, ElementsAre(1));
  raw->AddRef();
  EXPECT_EQ(raw->Release(), 1u);

  // A subscriber that leaves while it is told does no harm to the others.
  class Leaver final : public kvo::com::ComObject<IConnectionStateCallback> {
   public:
    explicit Leaver(ICmdComSetup* setup) : setup_(setup) {}
    HRESULT ConnectionChange(LONG) override {
      ++calls;
      // Leaving from within the notification changes the subscriptions while the command is still
      // telling them, which is the case under test.
      return setup_->DisConnectCallback(this);
    }
    int calls = 0;

   private:
    // A plain pointer, since a counted one would form a cycle with the command, which holds its
    // subscribers.
    ICmdComSetup* setup_;
  };
  auto leaver = kvo::com::MakeObject<Leaver>(setup.Get());
  setup->ConnectCallback(leaver.Get());
  setup->ConnectCallback(once.Get());
  Indicate(link::STATUS_LINK_UP);
  Indicate(link::STATUS_LINK_DOWN);
  EXPECT_EQ(leaver->calls, 1);
  // Told of both changes although the subscriber ahead of it left during the first; the leading 1
  // is from its earlier subscription.
  EXPECT_THAT(once->states, ElementsAre(1, 1, 2));

  // Shut down lets every subscriber go.
  command->Notify(2);
  raw->AddRef();
  EXPECT_EQ(raw->Release(), 1u);
}

TEST_F(ComSetup, IndicationsOfOtherThreadsAreHandledOnTheMainThread) {
  StartUp();
  auto subscriber = kvo::com::MakeObject<StateRecorder>();
  setup->ConnectCallback(subscriber.Get());
  auto callback = setup.As<IKVOStatusCallback>();
  // The join makes sure the indication has been delivered before the checks, so an unchanged state
  // means that it waits for the main thread and not that it is late.
  std::thread([&] { callback->Management_Indication(link::STATUS_LINK_UP, 0); }).join();
  EXPECT_EQ(State(), connection::NotConnected);
  EXPECT_THAT(subscriber->states, IsEmpty());
  kvo::com::PumpMain();
  EXPECT_EQ(State(), connection::Connected);
  EXPECT_THAT(subscriber->states, ElementsAre(1));
}

// No FakeStatusClass stands here, so the command has no status object to work with.
TEST(ComSetupWithoutKvolink, KeepsThePortAndStaysUnconnected) {
  ComSetupParts parts;
  parts.Make();
  ASSERT_EQ(parts.command->Notify(1), S_OK);
  ComPtr<IUnknown> handed;
  EXPECT_EQ(parts.setup->GetKVOStatusPtr(handed.ReleaseAndGetAddressOf()), E_FAIL);
  EXPECT_FALSE(handed);
  // No status object, so no connection; the port is still chosen and saved.
  EXPECT_EQ(parts.setup->SetComPort(6), S_OK);
  EXPECT_EQ(parts.State(), connection::NotConnected);
  EXPECT_EQ(parts.Port(), 6);
  EXPECT_EQ(kvo::server::AppProfile().GetProfileInt("COMSETUP", "COMPORT", 0), 6);
  EXPECT_THAT(parts.document->Animations(), ElementsAre(0));
  EXPECT_EQ(parts.command->Notify(2), S_OK);
}

}  // namespace
}  // namespace kvo::ctrltest
