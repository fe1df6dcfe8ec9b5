// The status object on the fake link server: what each method sends and
// makes of the answer, its failures, time-outs on the test clock and a
// late answer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "StatusRig.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"

namespace kvo::access::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using kvo::fakes::Confirm;
using kvo::fakes::DataRequestCall;
namespace link = kvo::link;

// Calls the status object against a fake link server and checks both directions: the bytes that
// went out, and what the caller gets from a chosen answer. AnswerWith or SetResponder installs the
// answer before the call, and it serves later requests too until it is replaced; LastRequest then
// shows what was sent. A good answer starts with the command number plus 0x20, so command 3 is
// answered by 0x23, and numbers of several bytes come low byte first. The calls block until a
// confirm or a time-out, which is why some tests run them on the test clock or a second thread.
class KvoStatus : public StatusRig {
 protected:
  void SetUp() override { Connect(); }

  DataRequestCall LastRequest() {
    const auto all = fake().Requests();
    // With nothing sent yet, an empty call is returned, so a comparison fails cleanly where back()
    // on an empty vector would be undefined.
    return all.empty() ? DataRequestCall{} : all.back();
  }
};

// The optional is dereferenced unchecked, so pass only dates that exist in the calendar.
DATE At(int y, int mo, int d, int h, int mi, int s) { return *kvo::com::DateFromParts(y, mo, d, h, mi, s); }

TEST_F(KvoStatus, TheClockIsReadAndSetWithMondayAsDayZero) {
  // After the code come year, month, day, weekday, hour, minute and second. 0xEA, 0x07 is 0x07EA =
  // 2026, and weekday 1 is the Tuesday that 17 March falls on.
  AnswerWith({0x23, 0xEA, 0x07, 3, 17, 1, 13, 45, 9});
  DATE date = 0;
  ASSERT_EQ(status->GetRTC(&date), S_OK);
  EXPECT_EQ(date, At(2026, 3, 17, 13, 45, 9));
  EXPECT_EQ(LastRequest().data, Bytes{3});
  EXPECT_EQ(LastRequest().rxId, 1);
  EXPECT_EQ(LastRequest().requestId, kRequestIdGetRtc);

  AnswerWith({0x24});
  const struct {
    DATE date;
    BYTE weekday;
  } days[] = {{At(2026, 3, 22, 8, 0, 0), 6},     // Sunday
              {At(2026, 3, 23, 8, 0, 0), 0},     // Monday
              {At(2024, 2, 29, 23, 59, 58), 3}};  // Thursday
  for (const auto& d : days) {
    ASSERT_EQ(status->SetRTC(d.date), S_OK);
    const auto sent = LastRequest().data;
    ASSERT_EQ(sent.size(), 9u);
    EXPECT_EQ(sent[0], 4);
    EXPECT_EQ(sent[5], d.weekday);
  }
  // The last case in full: 2024 is 0x07E8, sent as 0xE8, 0x07, then the leap day with Thursday as
  // 3.
  EXPECT_THAT(LastRequest().data, ElementsAre(4, 0xE8, 0x07, 2, 29, 3, 23, 59, 58));
  // The high half of the request id differs from request to request, so it is masked off. The
  // comparison without a mask above works because the first request has zero there.
  EXPECT_EQ(LastRequest().requestId & 0xFFFF, kRequestIdSetRtc);
  // A DATE counts days, and a thousand million of them lie far beyond the year 9999, where the
  // type ends.
  EXPECT_EQ(status->SetRTC(1e9), link::E_KVO_OUT_OF_RANGE);
}

TEST_F(KvoStatus, CalibrationIsSignedSixteenBits) {
  // Three signed 16-bit numbers: 0x012C is 300, 0xFED4 is -300 and 0xFFF6 is -10.
  AnswerWith({0x25, 0x2C, 0x01, 0xD4, 0xFE, 0xF6, 0xFF});
  LONG upper = 0, lower = 0, current = 0;
  ASSERT_EQ(status->GetRTCCalibration(&upper, &lower, &current), S_OK);
  EXPECT_EQ(std::make_tuple(upper, lower, current), std::make_tuple(300, -300, -10));

  AnswerWith({0x26});
  ASSERT_EQ(status->SetRTCCalibration(-2), S_OK);
  EXPECT_THAT(LastRequest().data, ElementsAre(6, 0xFE, 0xFF));
  ASSERT_EQ(status->SetRTCCalibration(0x12345), S_OK);  // the low 16 bits
  EXPECT_THAT(LastRequest().data, ElementsAre(6, 0x45, 0x23));
}

TEST_F(KvoStatus, ClearingSendsOneByte) {
  AnswerWith({0x21});
  ASSERT_EQ(status->ClearAll(), S_OK);
  EXPECT_EQ(LastRequest().data, Bytes{1});
  // This answer stays installed for the ClearAll at the end of the test, which waits for 0x21 and
  // therefore turns 0x28 down.
  AnswerWith({0x28});
  ASSERT_EQ(status->ClearErrorLog(), S_OK);
  EXPECT_EQ(LastRequest().data, Bytes{8});
  EXPECT_EQ(LastRequest().rxId, 1);
  // The other's answer is no answer.
  EXPECT_EQ(status->ClearAll(), link::E_KVO_WRONG_ANSWER);
}

TEST_F(KvoStatus, TheErrorLogFillsWhatTheCallerHasRoomFor) {
  // After the code comes the count, then one byte per error code. 200 must come out as 200, so the
  // bytes are widened as unsigned.
  AnswerWith({0x27, 3, 11, 22, 200});
  const struct {
    LONG room;
    LONG sizeAfter;
    std::vector<LONG> stored;
  } cases[] = {
      {5, 3, {11, 22, 200, -1, -1}},
      {3, 3, {11, 22, 200, -1, -1}},
      {2, 2, {11, 22, -1, -1, -1}},  // too small: the first ones, the size stays
      {0, 0, {-1, -1, -1, -1, -1}},
      {-4, -4, {-1, -1, -1, -1, -1}},
  };
  // The buffer starts as -1 throughout, which makes untouched places visible. `size` is set to the
  // count of 3 only when the whole log fits; a room of zero or less stores nothing and is still
  // S_OK.
  for (const auto& c : cases) {
    std::vector<LONG> buffer(5, -1);
    LONG size = c.room;
    ASSERT_EQ(status->GetErrorLog(&size, buffer.data()), S_OK) << c.room;
    EXPECT_EQ(size, c.sizeAfter) << c.room;
    EXPECT_EQ(buffer, c.stored) << c.room;
  }
  EXPECT_EQ(LastRequest().data, Bytes{7});

  // An answer with fewer codes than it counts is a wrong answer.
  AnswerWith({0x27, 4, 1, 2});
  std::vector<LONG> buffer(5, -1);
  LONG size = 5;
  EXPECT_EQ(status->GetErrorLog(&size, buffer.data()), link::E_KVO_WRONG_ANSWER);
  // The count is checked against the bytes received before anything is stored, so a wrong answer
  // leaves both size and buffer as they were.
  EXPECT_EQ(size, 5);
  EXPECT_EQ(buffer, std::vector<LONG>(5, -1));
}

TEST_F(KvoStatus, FailuresOfEveryRequestAreMapped) {
  // The order matters: index 0 (GetRTC) and index 2 (GetRTCCalibration) are called by number
  // further down.
  const std::function<HRESULT()> methods[] = {
      [&] { DATE d; return status->GetRTC(&d); },
      [&] { return status->SetRTC(At(2026, 1, 1, 0, 0, 0)); },
      [&] { LONG a, b, c; return status->GetRTCCalibration(&a, &b, &c); },
      [&] { return status->SetRTCCalibration(1); },
      [&] { return status->ClearAll(); },
      [&] { return status->ClearErrorLog(); },
      [&] { LONG n = 4, log[4]; return status->GetErrorLog(&n, log); },
  };
  // `sent` is the result of Data_Request itself, `confirm` the status and data that come back
  // afterwards. A request that fails at once gets no confirm, hence nullopt in the first case.
  const struct {
    HRESULT sent;
    std::optional<Confirm> confirm;
    HRESULT expected;
  } cases[] = {
      {kvo::gate::CommandFailed_DriverBusy, std::nullopt, link::E_KVO_DRIVER_BUSY},  // Data_Request fails
      {0, Confirm{kvo::gate::CommandFailed_Timeout, {}}, link::E_KVO_NO_CONNECTION},
      {0, Confirm{kvo::gate::CommandFailed_Rejected, {}}, link::E_KVO_REJECTED},
      {0, Confirm{0, {0x01, 2}}, link::E_KVO_WRONG_ANSWER},  // a refusal
      {0, Confirm{0, {}}, link::E_KVO_WRONG_ANSWER},         // nothing
  };
  for (const auto& c : cases) {
    fake().SetDataRequestResult(c.sent);
    fake().SetResponder([&](const DataRequestCall&) { return c.confirm; });
    for (std::size_t m = 0; m < std::size(methods); ++m) EXPECT_EQ(methods[m](), c.expected) << m;
  }
  // Answers with the right code but too short.
  fake().SetDataRequestResult(0);
  const std::vector<Bytes> shortAnswers = {{0x23, 0xEA, 0x07, 3, 17, 1, 13, 45}, {}, {0x25, 1, 0, 2, 0, 3}};
  // Eight of the nine bytes, the seconds missing; the calibration answer below likewise has six of
  // its seven.
  AnswerWith(shortAnswers[0]);
  EXPECT_EQ(methods[0](), link::E_KVO_WRONG_ANSWER);
  AnswerWith(shortAnswers[2]);
  EXPECT_EQ(methods[2](), link::E_KVO_WRONG_ANSWER);
  // A clock the calendar does not know.
  AnswerWith({0x23, 0xEA, 0x07, 13, 1, 1, 0, 0, 0});
  // Month 13 passes the checks of code and length and fails only when the parts are turned into a
  // DATE.
  EXPECT_EQ(methods[0](), link::E_KVO_WRONG_ANSWER);
}

TEST_F(KvoStatus, NoAnswerEndsTheWaitAfterFifteenSecondsOfTheClock) {
  std::chrono::milliseconds advanced{};
  DATE date = 0;
  EXPECT_EQ(RunOnClock(clock, [&] { return status->GetRTC(&date); }, &advanced), link::E_KVO_TIMEOUT);
  // Only a lower bound is tested, since the clock may have moved past the limit by the time the
  // call returns.
  EXPECT_GE(advanced, 15000ms);
}

TEST_F(KvoStatus, ALateAnswerIsNeverTakenForTheNextRequest) {
  std::chrono::milliseconds advanced{};
  DATE date = 0;
  ASSERT_EQ(RunOnClock(clock, [&] { return status->GetRTC(&date); }, &advanced), link::E_KVO_TIMEOUT);
  const LONG first = fake().Requests()[0].requestId;
  EXPECT_EQ(first, kRequestIdGetRtc);

  // The next request; the first one's answer comes now, then its own.
  auto second = std::async(std::launch::async, [&] { return status->GetRTC(&date); });
  // The call blocks on its own thread; its tag can be read only once the server has recorded the
  // request.
  ASSERT_TRUE(fake().WaitForRequests(2));
  const LONG tag = fake().Requests()[1].requestId;
  EXPECT_NE(tag, first);
  EXPECT_EQ(tag & 0xFFFF, kRequestIdGetRtc);
  // This answer says 1 January 2000 (0x07D0). It matches the request in its code and length, so
  // only the tag tells it from the right one; were it taken, the date below would be wrong.
  fake().SendConfirm(first, 0, {0x23, 0xD0, 0x07, 1, 1, 5, 0, 0, 0});
  fake().SendConfirm(tag, 0, {0x23, 0xEA, 0x07, 3, 17, 1, 13, 45, 9});
  ASSERT_EQ(second.get(), S_OK);
  EXPECT_EQ(date, At(2026, 3, 17, 13, 45, 9));

  // A stray answer with no request open changes nothing either.
  fake().SendConfirm(tag, 0, {0x23, 0xD0, 0x07, 1, 1, 5, 0, 0, 0});
  AnswerWith({0x23, 0xEB, 0x07, 1, 2, 4, 3, 4, 5});
  // Had the stray answer been kept, this call would return the year 2000. The weekday byte has no
  // say in reading: 4 is a Friday, 2 January 2027 is a Saturday, and the call still succeeds.
  ASSERT_EQ(status->GetRTC(&date), S_OK);
  EXPECT_EQ(date, At(2027, 1, 2, 3, 4, 5));
}

TEST_F(KvoStatus, ProjectInfoIsTheTextAfterTheCode) {
  // The text stops at the first zero, so the 'x' is dropped, and byte 0xE6 becomes U+00E6. A
  // refusal repeats the command number without 0x20 and adds a reason: 3 has an error code of its
  // own, while 0 counts as a wrong answer.
  const struct {
    Bytes answer;
    HRESULT expected;
    std::u16string text;
  } cases[] = {
      {{0x2E, 'A', 'n', 'l', 0xE6, 'g', 0, 'x'}, S_OK, u"Anl\u00E6g"},
      {{0x2E, 'H', 'u', 's'}, S_OK, u"Hus"},  // no terminator: the text ends with the answer
      {{0x2E}, S_OK, u""},
      {{14, 3}, link::E_KVO_NAK_3, u""},
      {{14, 0}, link::E_KVO_WRONG_ANSWER, u""},
      {{}, link::E_KVO_WRONG_ANSWER, u""},
  };
  for (const auto& c : cases) {
    AnswerWith(c.answer);
    BSTR text = nullptr;
    EXPECT_EQ(status->GetProjectInfo(&text), c.expected);
    EXPECT_EQ(kvo::com::BstrView(text), c.text);
    // SysFreeString accepts null, so the failing cases need no branch.
    SysFreeString(text);
    EXPECT_EQ(LastRequest().data, Bytes{14});
    EXPECT_EQ(LastRequest().rxId, 2);
  }
  fake().SetResponder([](const DataRequestCall&) { return std::optional<Confirm>(Confirm{0x22000008, {}}); });
  BSTR text = nullptr;
  EXPECT_EQ(status->GetProjectInfo(&text), link::E_KVO_REFUSED);
  EXPECT_EQ(status->GetProjectInfo(nullptr), link::E_KVO_MISSING_OUTPUT);
}

TEST_F(KvoStatus, ProjectIdsAreThoseOfTheStoredFile) {
  fake().SetResponder([](const DataRequestCall& call) -> std::optional<Confirm> {
    // GetProjectId asks for the version first. The answer is 0x20 and six groups of six bytes,
    // each reading 1.2, which is new enough for the ids to be asked for.
    if (call.data == Bytes{0x00}) {
      Bytes v{0x20};
      for (int g = 0; g < 6; ++g) v.insert(v.end(), {0, 0, 1, 2, 0, 0});
      return Confirm{0, v};
    }
    // The ids are the 0x0B and 0x0C near the end, not the 1 and 2 right after the code; those are
    // set to other numbers so that a wrong offset shows.
    return Confirm{0, {0x2D, 1, 0, 0, 0, 2, 0, 0, 0, 1, 1, 0x0B, 0, 0, 0, 0x0C, 0, 0, 0, 0x0D, 0, 0, 0}};
  });
  LONG id1 = -1, id2 = -1;
  ASSERT_EQ(status->GetProjectId(&id1, &id2), S_OK);
  EXPECT_EQ(std::make_pair(id1, id2), std::make_pair(11, 12));

  fake().LinkDown();
  EXPECT_EQ(status->GetProjectId(&id1, &id2), link::E_KVO_NO_CONNECTION);
  // A failure also writes both ids, so the 11 and 12 of the earlier call do not linger in the
  // caller's variables.
  EXPECT_EQ(std::make_pair(id1, id2), std::make_pair(0, 0));
  BSTR text = nullptr;
  EXPECT_EQ(status->GetProjectInfo(&text), link::E_KVO_NO_CONNECTION);
}

}  // namespace
}  // namespace kvo::access::test
