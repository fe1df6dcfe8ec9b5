// The connection base on the fake link server: the code tables, the link
// state and controller information, the version cache, the tags of
// requests, the own address and the log file.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StatusRig.h"
#include "kvo/sys/Paths.h"
#include "kvo/testing/TempDir.h"

namespace kvo::access::test {
namespace {

using ::testing::ElementsAre;
using kvo::fakes::Confirm;
using kvo::fakes::DataRequestCall;
namespace link = kvo::link;

// Both fields are unsigned so that codes with the top bit set, such as 0xE2000013, fit into the
// brace lists without narrowing. The loops cast each mapped result to the same type before
// comparing.
struct CodeCase {
  std::uint32_t in;
  std::uint32_t out;
};

// Zero stays zero, and a code without its own row becomes 0xE200000A. That holds for 1 too, which
// the usual HRESULT rule would count as success. The mapping cannot be reversed, since 0x22000002
// and 0x2200000D both give 0xE2000003.
TEST(KvoCodes, GateCodesMapToKvolinkCodes) {
  const CodeCase cases[] = {
      {0, 0},
      {0x21000001, 0xE1000001}, {0x21000002, 0xE1000002}, {0x21000003, 0xE1000003}, {0x21000004, 0xE1000004},
      {0x21000005, 0xE2000006}, {0x22000001, 0xE2000024}, {0x22000002, 0xE2000003}, {0x2200000D, 0xE2000003},
      {0x22000003, 0xE2000025}, {0x22000004, 0xE2000026}, {0x22000006, 0xE2000008}, {0x22000007, 0xE2000009},
      {0x22000008, 0xE2000023},
      // everything else
      {0x22000005, 0xE200000A}, {0x2200000B, 0xE200000A}, {0x22000100, 0xE200000A}, {0x80004005, 0xE200000A},
      {1, 0xE200000A},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::uint32_t>(MapGateError(static_cast<HRESULT>(c.in))), c.out) << std::hex << c.in;
  }
}

// Refusal reasons 2 and 5 share one result, and block statuses 0 and 1 both count as success. The
// block rows pin both ends of runs with one result, such as 2 and 11 or 12 and 17, so a range
// check that is off by one shows up.
TEST(KvoCodes, RefusalReasonsAndBlockStatusesMap) {
  const CodeCase reasons[] = {{0, 0},          {1, 0xE2000013}, {2, 0xE2000016}, {3, 0xE2000015}, {4, 0xE2000014},
                              {5, 0xE2000016}, {6, 0xE2000017}, {7, 0xE2000009}, {8, 0xE200000A}, {255, 0xE200000A}};
  for (const auto& c : reasons) {
    EXPECT_EQ(static_cast<std::uint32_t>(MapNakReason(static_cast<int>(c.in))), c.out) << c.in;
  }
  const CodeCase blocks[] = {{0, 0},           {1, 0},           {2, 0xE200000E},  {11, 0xE200000E}, {12, 0xE200000D},
                             {17, 0xE200000D}, {18, 0xE200000E}, {20, 0xE200000C}, {21, 0xE200000B}, {22, 0xE200000E},
                             {23, 0xE200000D}, {24, 0xE200000A}, {33, 0xE200000A}, {34, 0xE200000E}, {40, 0xE200000E},
                             {41, 0xE200000A}, {255, 0xE200000A}};
  for (const auto& c : blocks) {
    EXPECT_EQ(static_cast<std::uint32_t>(MapBlockStatus(static_cast<int>(c.in))), c.out) << c.in;
  }
}

// The reason is the second byte, so {14, 3} gives the code for reason 3. Reason 0 would map to 0,
// which reads as success; a refusal therefore turns it into a wrong answer, as it does when the
// reason byte or the whole answer is absent.
TEST(KvoCodes, ARefusalIsNeverSuccess) {
  EXPECT_EQ(RefusalResult(Bytes{14, 3}), link::E_KVO_NAK_3);
  EXPECT_EQ(RefusalResult(Bytes{14, 0}), link::E_KVO_WRONG_ANSWER);
  EXPECT_EQ(RefusalResult(Bytes{14}), link::E_KVO_WRONG_ANSWER);
  EXPECT_EQ(RefusalResult(Bytes{}), link::E_KVO_WRONG_ANSWER);
}

TEST(KvoCodes, VersionsCompareByTheirFourNumbersUnsigned) {
  EXPECT_EQ(CompareVersion(MakeVersion(0, 1, 0, 0), MakeVersion(0, 1, 0, 0)), 0);
  EXPECT_EQ(CompareVersion(MakeVersion(0, 1, 0, 1), MakeVersion(0, 1, 0, 0)), 1);
  EXPECT_EQ(CompareVersion(MakeVersion(0, 0, 255, 255), MakeVersion(0, 1, 0, 0)), -1);
  // Read as signed bytes, 200 would be -56 and sort below 100.
  EXPECT_EQ(CompareVersion(MakeVersion(200, 0, 0, 0), MakeVersion(100, 9, 9, 9)), 1);
  // Type and the extra byte take no part.
  EXPECT_EQ(CompareVersion({7, 9, 1, 2, 3, 4}, {0, 0, 1, 2, 3, 4}), 0);
  // The first number of each pair decides: 5 against 5 matches although 1 and 2 differ, while 5
  // against 6 does not match although both second numbers are 1.
  EXPECT_TRUE(SameProject(5, 1, 5, 2));
  EXPECT_FALSE(SameProject(5, 1, 6, 1));
}

// The folder and the library name match without regard to case, but as whole names: OLDDLLS does
// not count, and neither does a folder below DLLS. The log folder is a sibling of DLLS, not a
// child of it.
TEST(KvoLog, OnlyAModuleInDllsLogsBesideIt) {
  kvo::testing::TempDir dir;
  // The folder is created in lower case so that the third row can expect its existing spelling
  // instead of the Log of the first two rows.
  std::filesystem::create_directories(dir / "prog/log");
  const struct {
    std::filesystem::path module;
    std::optional<std::filesystem::path> log;
  } cases[] = {
      {"/opt/kvo/DLLS/libkvolink.so", std::filesystem::path("/opt/kvo/Log/log.txt")},
      {"/opt/kvo/dlls/LIBKVOLINK.SO", std::filesystem::path("/opt/kvo/Log/log.txt")},
      {dir / "prog/DLLS/libkvolink.so", dir / "prog/log/log.txt"},  // the folder as it is spelt
      {"/opt/kvo/lib/libkvolink.so", std::nullopt},
      {"/opt/kvo/DLLS/libkvoprint.so", std::nullopt},
      {"/opt/kvo/OLDDLLS/libkvolink.so", std::nullopt},
      {"/opt/kvo/DLLS/sub/libkvolink.so", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(LogPathForModule(c.module), c.log) << c.module;
}

// Adds nothing to the rig; it gives the tests their suite name. GoogleTest builds a new fixture
// for each test, so the request lists, removed clients and recorded states start afresh every
// time.
class KvoConnection : public StatusRig {};

// Logging needs no Initialize; setting the path is enough.
TEST_F(KvoConnection, LogLinesCarryTheLocalTimeAndEndInCrLf) {
  kvo::testing::TempDir dir;
  const auto log = dir / "log.txt";
  status->SetLogPath(log);
  status->WriteLog("Forbindelse oprettet");
  // 61 seconds carry into the minute: 13:45:09 becomes 13:46:10 in the second line.
  clock.Advance(61s);
  status->WriteLogF("SetMessagePumpMode(%d) failed: 0x%X", 2, 0xE2000012u);
  const std::string written =
      "2026-03-17, 13:45:09, Forbindelse oprettet\r\n"
      "2026-03-17, 13:46:10, SetMessagePumpMode(2) failed: 0xE2000012\r\n";
  // Comparing the whole file shows that the second call appended to the first line instead of
  // replacing it. A file that cannot be read counts as empty and fails the comparison.
  EXPECT_EQ(kvo::sys::ReadFile(log).value_or(""), written);

  // Off: nothing is written anywhere.
  status->SetLogPath(std::nullopt);
  status->WriteLog("x");
  EXPECT_EQ(kvo::sys::ReadFile(log).value_or(""), written);
  // A folder that does not exist is no failure.
  status->SetLogPath(dir / "missing/log.txt");
  status->WriteLog("x");
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

// Initialize first asks the pool for the port and then adds its client. Each step is made to fail
// in turn, and after each failure the same object must still be able to connect.
TEST_F(KvoConnection, ConnectFailuresAreMappedAndLeaveNothingBehind) {
  gate.pool().failure = kvo::gate::CommandFailed_PortInUse;
  EXPECT_EQ(status->Initialize(3, recorder.Get()), link::E_KVO_PORT_IN_USE);
  gate.pool().failure = 0;
  EXPECT_EQ(status->Initialize(10, recorder.Get()), link::E_KVO_WRONG_ANSWER);  // E_FAIL of the pool
  fake().SetAddResult(kvo::gate::CommandFailed_ClientNotRegistered);
  EXPECT_EQ(status->Initialize(3, recorder.Get()), link::E_KVO_WRONG_ANSWER);
  // The pool notes a port even when it refuses it: 3 is in use, 10 fails, and the second 3 is
  // found but adding the client fails.
  EXPECT_THAT(gate.pool().ports, ElementsAre(3, 10, 3));
  EXPECT_FALSE(fake().HasCallback());

  fake().SetAddResult(0);
  EXPECT_EQ(status->Initialize(3, recorder.Get()), S_OK);
  // A second Initialize is ignored.
  EXPECT_EQ(status->Initialize(5, recorder.Get()), S_OK);
  // The one new entry is the successful 3. Port 5 is missing because the ignored second call did
  // not reach the pool.
  EXPECT_THAT(gate.pool().ports, ElementsAre(3, 10, 3, 3));
  EXPECT_EQ(status->Uninitialize(), S_OK);
  // 7 is the client id the fake hands out. The second Uninitialize also succeeds but must not
  // remove the client again.
  EXPECT_THAT(fake().RemovedClients(), ElementsAre(7));
  EXPECT_EQ(status->Uninitialize(), S_OK);
  EXPECT_THAT(fake().RemovedClients(), ElementsAre(7));
}

TEST_F(KvoConnection, TheLinkStateAndControllerInformationFollowTheIndications) {
  ASSERT_EQ(status->Initialize(4, recorder.Get()), S_OK);
  T_KVO_ControllerVersion v{};
  // Before the first indication: not connected.
  EXPECT_EQ(status->GetKVOVersion(&v), link::E_KVO_NO_CONNECTION);
  EXPECT_TRUE(recorder->States().empty());

  // The arguments are the controller type, its four version numbers and a further value that this
  // test does not check.
  fake().LinkUp(2, {3, 1, 0, 7}, 9);
  ASSERT_EQ(status->GetKVOVersion(&v), S_OK);
  EXPECT_EQ(v.KVOType, 2);
  EXPECT_EQ(std::tie(v.KVO.Major, v.KVO.Minor, v.KVO.Revision, v.KVO.Test), std::make_tuple(3, 1, 0, 7));
  EXPECT_EQ(status->GetKVOVersion(nullptr), link::E_KVO_MISSING_OUTPUT);

  // A link-up too short to carry the information changes the state only.
  fake().LinkDown();
  EXPECT_EQ(status->GetKVOVersion(&v), link::E_KVO_NO_CONNECTION);
  fake().SendIndication(kvo::gate::LINK_UP, 1, {0, 4, 0});
  EXPECT_FALSE(status->LinkDown());
  EXPECT_EQ(status->GetKVOVersion(&v), link::E_KVO_NO_CONNECTION);
  // Other types are not passed on.
  fake().SendIndication(0x24000002, 0, {});
  // Up, down and the short link-up are reported in order. The indication 0x24000002 leaves no
  // entry.
  EXPECT_THAT(recorder->States(), ElementsAre(link::STATUS_LINK_UP, link::STATUS_LINK_DOWN, link::STATUS_LINK_UP));
  EXPECT_THAT(recorder->Subtypes(), ElementsAre(0, 0, 0));
}

TEST_F(KvoConnection, ALinkUpThatComesBeforeTheClientIsAddedIsKept) {
  // The hook runs while Initialize is still adding the client. Initialize must therefore not reset
  // the link state or the controller information after that step, or this early link-up would be
  // lost.
  fake().SetOnAdd([&] { fake().LinkUp(0, {4, 2, 1, 0}); });
  ASSERT_EQ(status->Initialize(4, recorder.Get()), S_OK);
  T_KVO_ControllerVersion v{};
  ASSERT_EQ(status->GetKVOVersion(&v), S_OK);
  EXPECT_EQ(v.KVO.Major, 4);
  EXPECT_THAT(recorder->States(), ElementsAre(link::STATUS_LINK_UP));
}

TEST_F(KvoConnection, TheLinkCountsAsUpWhenKvogateSaysSoAtAdding) {
  // Here the state comes from the connected flag kvogate returns, not from an indication, so the
  // link is up while the controller information is still absent.
  fake().SetConnected(true);
  ASSERT_EQ(status->Initialize(4, recorder.Get()), S_OK);
  EXPECT_FALSE(status->LinkDown());
  // No controller information yet: no version to hand out.
  T_KVO_ControllerVersion v{};
  EXPECT_EQ(status->GetKVOVersion(&v), link::E_KVO_NO_CONNECTION);
}

TEST_F(KvoConnection, AnObjectLetGoLeavesKvogate) {
  {
    // The end of the block drops the reference without a call to Uninitialize. If the callback
    // registered with kvogate kept the object itself alive, its client would not be removed here.
    auto other = kvo::com::MakeObject<CKVOStatus>();
    ASSERT_EQ(other->Initialize(2, recorder.Get()), S_OK);
  }
  // kvogate holds only the relay; the object ended and removed its client.
  EXPECT_THAT(fake().RemovedClients(), ElementsAre(7));
  // Callbacks after that reach nobody.
  fake().LinkUp(0, {1, 0, 0, 0});
  EXPECT_TRUE(recorder->States().empty());
}

TEST_F(KvoConnection, TheOwnAddressComesFromTheManagementAnswer) {
  Connect();
  std::uint32_t address = 0;
  // The four bytes are read lowest first, so {3, 0, 0, 0} is address 3. Both the data kind and the
  // length must fit: the next two replies each break one of these.
  fake().SetManagementReply(0, kvo::gate::kDataOwnAddress, {3, 0, 0, 0});
  ASSERT_EQ(status->GetOwnAddress(&address), S_OK);
  EXPECT_EQ(address, 3u);
  fake().SetManagementReply(0, kvo::gate::kDataStatistics, {3, 0, 0, 0});
  EXPECT_EQ(status->GetOwnAddress(&address), link::E_KVO_WRONG_MANAGEMENT_ANSWER);
  fake().SetManagementReply(0, kvo::gate::kDataOwnAddress, {3, 0});
  EXPECT_EQ(status->GetOwnAddress(&address), link::E_KVO_WRONG_MANAGEMENT_ANSWER);
  // A failed reply goes through the gate code mapping, so the caller sees a lost connection and
  // not a wrong management answer.
  fake().SetManagementReply(kvo::gate::CommandFailed_LinkDown, 0, {});
  EXPECT_EQ(status->GetOwnAddress(&address), link::E_KVO_NO_CONNECTION);
}

// The version answer: six groups after the code byte.
Bytes VersionAnswer(VersionGroup manager, VersionGroup pump = MakeVersion(2, 0, 1, 0)) {
  // A good answer begins with the request byte plus 0x20, so request 0 gives 0x20 and request 13
  // gives 0x2D. A refusal repeats the request byte unchanged, followed by the reason.
  Bytes answer{0x20};
  for (int g = 1; g <= 6; ++g) {
    // Groups other than 1 and 4 carry their own number as the major version, so reading the wrong
    // group gives a visibly wrong result: group 2 is 2.0.0.0.
    const VersionGroup group = g == 1 ? manager : g == 4 ? pump : MakeVersion(static_cast<BYTE>(g), 0, 0, 0);
    answer.insert(answer.end(), group.begin(), group.end());
  }
  return answer;
}

// After the code byte come two running ids, lowest byte first: 44 33 22 11 is 0x11223344. Then
// comes the stored flag before the running flag, the reverse of the parameter order, and last the
// three stored ids.
Bytes ProjectIdReply(bool running, bool stored) {
  Bytes a{0x2D, 0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, BYTE(stored ? 1 : 0), BYTE(running ? 1 : 0)};
  // The stored ids are filled in whatever the flags say, so a reader must go by the flag and not
  // by the bytes.
  const Bytes rest{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

// Answers the version question and the project id question.
void AnswerManager(kvo::fakes::FakeKvo& fake, Bytes version, Bytes projectIds) {
  // Captures by copy, because the responder is called after this function has returned and its
  // parameters are gone. Any other request gets no confirm.
  fake.SetResponder([=](const DataRequestCall& call) -> std::optional<Confirm> {
    if (call.data == Bytes{0x00}) return Confirm{0, version};
    if (call.data == Bytes{13}) return Confirm{0, projectIds};
    return std::nullopt;
  });
}

TEST_F(KvoConnection, TheVersionIsAskedOncePerLinkUp) {
  Connect();
  AnswerManager(fake(), VersionAnswer(MakeVersion(1, 2, 0, 0)), ProjectIdReply(true, true));
  VersionGroup group{};
  ASSERT_EQ(status->GetVersionGroup(1, &group), S_OK);
  EXPECT_EQ(group, MakeVersion(1, 2, 0, 0));
  ASSERT_EQ(status->GetVersionGroup(4, &group), S_OK);
  EXPECT_EQ(group, MakeVersion(2, 0, 1, 0));
  ASSERT_EQ(status->GetVersionGroup(2, &group), S_OK);
  EXPECT_EQ(group, MakeVersion(2, 0, 0, 0));
  // The answer does contain a group 3, yet this number is refused.
  EXPECT_EQ(status->GetVersionGroup(3, &group), link::E_KVO_OUT_OF_RANGE);
  // Three successful reads cost one request: the first fills the cache, and groups 4 and 2 come
  // out of it.
  ASSERT_EQ(fake().Requests().size(), 1u);
  const auto asked = fake().Requests()[0];
  EXPECT_EQ(asked.rxId, 2);
  EXPECT_EQ(asked.requestId, kRequestIdVersion);
  EXPECT_EQ(asked.l7ResponseRequired, 1);

  // Link down: nothing cached is handed out, and the next link-up asks again.
  fake().LinkDown();
  EXPECT_EQ(status->GetVersionGroup(1, &group), link::E_KVO_NO_CONNECTION);
  AnswerManager(fake(), VersionAnswer(MakeVersion(1, 3, 0, 0)), ProjectIdReply(true, true));
  fake().LinkUp(0, {3, 1, 0, 8});
  // The question goes out with the first read after the link-up, so the new responder supplies
  // 1.3.0.0.
  ASSERT_EQ(status->GetVersionGroup(1, &group), S_OK);
  EXPECT_EQ(group, MakeVersion(1, 3, 0, 0));
  EXPECT_EQ(fake().Requests().size(), 2u);
}

TEST_F(KvoConnection, AVersionAnswerThatIsNoVersionFillsNoCache) {
  Connect();
  VersionGroup group{};
  const struct {
    Confirm confirm;
    HRESULT expected;
  } cases[] = {
      {{0, {0x00, 4}}, link::E_KVO_NAK_4},                       // refused
      {{0, {0x00, 0}}, link::E_KVO_WRONG_ANSWER},                // refused without a reason
      {{0, {0x20, 1, 2, 3}}, link::E_KVO_WRONG_ANSWER},          // too short
      {{0, {}}, link::E_KVO_WRONG_ANSWER},                       // empty
      {{0x22000007, {}}, link::E_KVO_BUSY},                      // failed confirm
  };
  for (const auto& c : cases) {
    fake().SetResponder([&](const DataRequestCall&) { return std::optional<Confirm>(c.confirm); });
    EXPECT_EQ(status->GetVersionGroup(1, &group), c.expected);
  }
  // Each case must send its own question. A cached bad answer would make this count smaller than
  // five.
  EXPECT_EQ(fake().Requests().size(), std::size(cases));
}

TEST_F(KvoConnection, ProjectIdsOfNewAndOldControllers) {
  Connect();
  AnswerManager(fake(), VersionAnswer(MakeVersion(1, 2, 0, 0)), ProjectIdReply(true, true));
  ProjectIdInfo ids;
  ASSERT_EQ(status->RequestProjectId(&ids), S_OK);
  EXPECT_TRUE(ids.runningValid);
  EXPECT_EQ(ids.running1, 0x11223344u);
  EXPECT_EQ(ids.running2, 0x55667788u);
  EXPECT_TRUE(ids.storedValid);
  EXPECT_EQ(std::tie(ids.stored1, ids.stored2, ids.stored3), std::make_tuple(1u, 2u, 3u));
  const auto asked = fake().Requests();
  // The version is asked first, because it decides whether the ids can be asked at all; the id
  // question is therefore the second request.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1].data, Bytes{13});
  EXPECT_EQ(asked[1].rxId, 2);
  EXPECT_EQ(asked[1].requestId, kRequestIdProjectId);

  // The flags stand apart: running without a stored file.
  AnswerManager(fake(), {}, ProjectIdReply(true, false));
  // The responder now gives an empty version answer, which would fail if asked for. Success shows
  // that the version came from the cache.
  ASSERT_EQ(status->RequestProjectId(&ids), S_OK);
  EXPECT_TRUE(ids.runningValid);
  EXPECT_FALSE(ids.storedValid);
  // The struct still held 1 from the previous call, and the reply carries 1 again, so the value
  // must be cleared when the stored flag is 0.
  EXPECT_EQ(ids.stored1, 0u);

  // An application manager of 0.1.0.0 has no ids: success, nothing asked.
  fake().LinkDown();
  fake().LinkUp(0, {3, 1, 0, 7});
  AnswerManager(fake(), VersionAnswer(MakeVersion(0, 1, 0, 0)), ProjectIdReply(true, true));
  const std::size_t before = fake().Requests().size();
  ASSERT_EQ(status->RequestProjectId(&ids), S_OK);
  // The responder would have supplied valid ids, and this flag was true before the call. The call
  // must clear it itself.
  EXPECT_FALSE(ids.runningValid);
  EXPECT_FALSE(ids.storedValid);
  EXPECT_EQ(fake().Requests().size(), before + 1);  // the version question only
}

// A refusal is mapped by its reason, where 5 gives the same result as 2. The short answer has 5
// bytes, against 23 in a full one: the code, 8 for the running ids, 2 flags and 12 for the stored
// ids.
TEST_F(KvoConnection, ProjectIdAnswersThatAreNoIds) {
  Connect();
  const struct {
    Bytes answer;
    HRESULT expected;
  } cases[] = {
      {{13, 5}, link::E_KVO_NAK_2},
      {{13, 2}, link::E_KVO_NAK_2},
      {{13, 0}, link::E_KVO_WRONG_ANSWER},
      {{0x2D, 1, 2, 3, 4}, link::E_KVO_WRONG_ANSWER},  // short
  };
  ProjectIdInfo ids;
  for (const auto& c : cases) {
    AnswerManager(fake(), VersionAnswer(MakeVersion(1, 2, 0, 0)), c.answer);
    EXPECT_EQ(status->RequestProjectId(&ids), c.expected);
    EXPECT_FALSE(ids.runningValid || ids.storedValid);
  }
  fake().LinkDown();
  EXPECT_EQ(status->RequestProjectId(&ids), link::E_KVO_NO_CONNECTION);
}

TEST_F(KvoConnection, AVersionQuestionStillRunningAfterItsWaitIsATimeOut) {
  Connect();
  // Nobody answers: the starter gives up after 5 s of the clock, the
  // question itself (15 s) goes on.
  std::chrono::milliseconds advanced{};
  VersionGroup group{};
  // The 14 s limit lies between the two waits: long enough for the 5 s to run out, too short for
  // the question's own 15 s. The question is thus still open when its late answer arrives.
  const HRESULT hr = RunOnClock(clock, [&] { return status->GetVersionGroup(1, &group); }, &advanced, 14000ms);
  EXPECT_EQ(hr, link::E_KVO_TIMEOUT);
  EXPECT_GE(advanced, 5000ms);
  ASSERT_EQ(fake().Requests().size(), 1u);

  // Its answer still fills the cache; the next question is answered from it.
  fake().SendConfirm(fake().Requests()[0].requestId, 0, VersionAnswer(MakeVersion(1, 4, 0, 0)));
  // No responder is set, so a new question would go unanswered. Success and the unchanged request
  // count both show that the late answer was kept.
  ASSERT_EQ(RunOnClock(clock, [&] { return status->GetVersionGroup(1, &group); }, &advanced), S_OK);
  EXPECT_EQ(group, MakeVersion(1, 4, 0, 0));
  EXPECT_EQ(fake().Requests().size(), 1u);
}

}  // namespace
}  // namespace kvo::access::test
