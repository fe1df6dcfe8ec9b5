/*
 * Data requests that reach the fake link server go to Answer, whose result becomes the confirm,
 * and connection calls go to Connection, which replies by sending events back into the fake. Both
 * follow one script, which tests change through Script under controllerMutex. The script keeps no
 * progress of its own: the position in a transfer comes from the fake's record of calls. A test
 * scripts the controller, calls Connect, then reads what was sent with Sent and Calls.
 */
#pragma once
// The simulation bridge on the fake link server: a controller scripted in
// the test answers the bridge's requests and plays its side of the
// transfers; the client callback records what reaches it and on which
// thread. The process clock is under the test's hand.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <mutex>
#include <thread>
#include <vector>

#include "SimFixtures.h"
#include "StatusRig.h"
#include "kvo/access/SimBridge.h"
#include "kvo/com/Object.h"
#include "kvo/fakes/FakeKvo.h"
#include "kvo/sys/Clock.h"

namespace kvo::access::test {

// The controller behind the fake link server.
struct ScriptedController {
  std::array<BYTE, 4> manager{1, 2, 0, 0};
  std::array<BYTE, 4> pump{2, 0, 1, 0};
  // Empty makes Answer report two zero ids and a zero run byte. The default ids equal those of the
  // rig's project, so the two match until a test changes one.
  std::optional<std::array<std::uint32_t, 2>> running = std::array<std::uint32_t, 2>{0x11223344, 0x55667788};
  // Answers to the message-pump commands, by command; empty: no answer.
  std::map<BYTE, std::optional<Bytes>> modeAnswers{{2, Bytes{0x22}}, {3, Bytes{0x23}}};
  LONG outputResult = 0;
  bool answerOutputs = true;

  // The start transfer: ConfirmOnly leaves the values out, Silent sends nothing.
  enum class Start { Table, Silent, ConfirmOnly, Refuse, DisconnectFirst, Aborted } start = Start::Table;
  LONG startRefusal = kvo::gate::CommandFailed_Refused;
  Bytes startRefusalData{12, 2};
  std::vector<Bytes> startBlocks = StandardTable().Blocks();
  // The stop transfer.
  bool refuseStop = false;
  Bytes stopRefusalData{9, 3};
  bool confirmStopData = true;
  bool confirmStopDisconnect = true;

  static constexpr LONG kStartConnection = 9;
  static constexpr LONG kStopConnection = 10;

  std::optional<kvo::fakes::Confirm> Answer(const kvo::fakes::DataRequestCall& call) const {
    using kvo::fakes::Confirm;
    if (call.rxId == kRxSimulation) {
      if (!answerOutputs) return std::nullopt;
      // This confirm does arrive, whatever outputResult holds; clearing answerOutputs leaves the
      // request unanswered instead.
      return Confirm{outputResult, {}};
    }
    if (call.data.empty()) return std::nullopt;
    switch (call.data[0]) {
      case GetVersion_CMD: {
        Bytes a{0x20};
        // Six groups of six bytes follow the first byte, 37 in all; only groups 1 and 4 can be
        // scripted.
        for (int g = 1; g <= 6; ++g) {
          const auto& v = g == 1 ? manager : g == 4 ? pump : std::array<BYTE, 4>{1, 0, 0, 0};
          a.insert(a.end(), {0, 0, v[0], v[1], v[2], v[3]});
        }
        return Confirm{0, a};
      }
      case GetProjectId_CMD: {
        Bytes a{0x2D};
        for (std::uint32_t id : {running ? (*running)[0] : 0u, running ? (*running)[1] : 0u}) {
          // Low byte first: 0x11223344 goes out as 44 33 22 11.
          for (int i = 0; i < 4; ++i) a.push_back(static_cast<BYTE>(id >> (8 * i)));
        }
        a.push_back(0);
        a.push_back(running ? 1 : 0);
        a.resize(23, 0);
        return Confirm{0, a};
      }
      default: {
        auto it = modeAnswers.find(call.data[0]);
        // A command absent from the map and one mapped to an empty value both stay unanswered.
        if (it == modeAnswers.end() || !it->second) return std::nullopt;
        return Confirm{0, *it->second};
      }
    }
  }

  // The controller's side of the transfers: it sends the next block of the
  // value table once the bridge answered the one before.
  void Connection(kvo::fakes::FakeKvo& kvo, const kvo::fakes::ConnectionCall& call) const {
    using C = kvo::fakes::ConnectionCall;
    // A connect carries a tagged request id, which tells start from stop; later calls are matched
    // by the connection number given in the confirm.
    if (call.kind == C::Connect && TagRequestId(call.id) == kRequestIdStartTransfer) {
      switch (start) {
        case Start::Silent: return;
        case Start::Refuse: return kvo.SendConnectConfirm(call.id, 0, startRefusal, startRefusalData);
        default: break;
      }
      kvo.SendConnectConfirm(call.id, kStartConnection, 0, {});
      if (start == Start::ConfirmOnly) return;
      if (start == Start::DisconnectFirst) return kvo.SendDisconnectIndication(kStartConnection);
      // With no blocks scripted the transfer stops here after the confirm, because the closing
      // disconnect is sent only in reply to a data response.
      if (!startBlocks.empty()) kvo.SendConnectionData(kStartConnection, startBlocks[0]);
    } else if (call.kind == C::DataResponse && call.id == kStartConnection) {
      // Blocks answered since the last start.
      std::size_t answered = 0;
      // The count restarts at each start connect, so a repeated start begins with the first block
      // again. With two blocks, a count of 1 sends startBlocks[1] and a count of 2 ends the
      // transfer.
      for (const auto& c : kvo.ConnectionCalls()) {
        if (c.kind == C::Connect && TagRequestId(c.id) == kRequestIdStartTransfer) answered = 0;
        if (c.kind == C::DataResponse && c.id == kStartConnection) ++answered;
      }
      if (answered < startBlocks.size()) return kvo.SendConnectionData(kStartConnection, startBlocks[answered]);
      if (start == Start::Aborted) return kvo.SendDisconnected(kStartConnection, kvo::gate::CommandFailed_Timeout);
      kvo.SendDisconnectIndication(kStartConnection);
    } else if (call.kind == C::Connect && TagRequestId(call.id) == kRequestIdStopTransfer) {
      if (refuseStop) return kvo.SendConnectConfirm(call.id, 0, kvo::gate::CommandFailed_Refused, stopRefusalData);
      kvo.SendConnectConfirm(call.id, kStopConnection, 0, {});
    } else if (call.kind == C::Data && call.id == kStopConnection && confirmStopData) {
      kvo.SendConnectionDataConfirm(kStopConnection);
    } else if (call.kind == C::Disconnect && call.id == kStopConnection && confirmStopDisconnect) {
      kvo.SendDisconnectConfirm(kStopConnection);
    }
  }
};

class SimRig : public ::testing::Test {
 protected:
  SimRig() : sim(kvo::com::MakeObject<CSim>()), recorder(kvo::com::MakeObject<SimRecorder>()) {
    kvo::sys::SetClock(&clock);
    ResetLastUpdateModeSelectForTest();
    fake().SetResponder([this](const kvo::fakes::DataRequestCall& call) {
      std::lock_guard lock(controllerMutex);
      return controller.Answer(call);
    });
    fake().SetConnectionResponder([this](const kvo::fakes::ConnectionCall& call) {
      ScriptedController c;
      {
        // Connection runs on a copy with the mutex released, because what it sends into the fake
        // can lead to another connection call. If that came on the same thread, it would lock this
        // non-recursive mutex twice.
        std::lock_guard lock(controllerMutex);
        c = controller;
      }
      c.Connection(fake(), call);
    });
    // Own link address 0x25: the records carry 5.
    fake().SetManagementReply(0, kvo::gate::kDataOwnAddress, {5, 0, 0, 0});
  }
  ~SimRig() override {
    // The bridge is shut down and released while the manual clock is still installed; the clock is
    // uninstalled last, before the member it points to is destroyed. The check lets a test release
    // sim itself.
    if (sim) sim->Uninitialize();
    sim.Reset();
    kvo::sys::SetClock(nullptr);
  }

  kvo::fakes::FakeKvo& fake() { return gate.kvo(); }

  void Script(const std::function<void(ScriptedController&)>& change) {
    // The change runs with the mutex held, so it must not call Script again or set off a request
    // on this thread.
    std::lock_guard lock(controllerMutex);
    change(controller);
  }

  // Initialised, the link up.
  void Connect() {
    ASSERT_EQ(sim->Initialize(4, recorder.Get()), S_OK);
    fake().LinkUp(0, {3, 1, 0, 7});
  }

  // The data requests to a receiver, their payloads.
  std::vector<Bytes> Sent(LONG rxId) {
    std::vector<Bytes> sent;
    for (const auto& r : gate.kvo().Requests()) {
      if (r.rxId == rxId) sent.push_back(r.data);
    }
    return sent;
  }
  std::vector<kvo::fakes::ConnectionCall> Calls(kvo::fakes::ConnectionCall::Kind kind) {
    std::vector<kvo::fakes::ConnectionCall> calls;
    for (const auto& c : gate.kvo().ConnectionCalls()) {
      if (c.kind == kind) calls.push_back(c);
    }
    return calls;
  }

  // The datagrams of the controller.
  static Bytes InputStatus(const std::array<BYTE, 16>& bitmap) {
    Bytes d(kInputStatusHeader.begin(), kInputStatusHeader.end());
    d.insert(d.end(), bitmap.begin(), bitmap.end());
    return d;
  }
  static Bytes UpdateModeSelect(BYTE value) {
    Bytes d(kUpdateModeSelectHeader.begin(), kUpdateModeSelectHeader.end());
    d.push_back(value);
    return d;
  }

  kvo::sys::ManualClock clock{{2026, 3, 17, 13, 45, 9, 0, 2}};
  // Declared before sim, so the fake server exists when the bridge is created and outlives it.
  kvo::fakes::FakeLinkServer gate;
  std::mutex controllerMutex;
  ScriptedController controller;
  kvo::com::ComPtr<CSim> sim;
  kvo::com::ComPtr<SimRecorder> recorder;
  kvo::com::ComPtr<FakeProject> project = kvo::com::MakeObject<FakeProject>(0x11223344, 0x55667788);
};

}  // namespace kvo::access::test
