/*
 * Turns each client call into one controller request and decodes the answer into the caller's
 * outputs. Clock, calibration, clearing and error-log calls share StatusRequest, which tests the
 * echoed command byte and the length before anything is decoded. The project text goes through
 * Request directly, while version and project ids come from link helpers after CheckLink. The
 * constructor registers the request entries that Entry looks up later, so its id range has to
 * cover each id used here. Link-state changes travel the other way, to the client's callback.
 */
#include "kvo/access/KvoStatus.h"

#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"

namespace kvo::access {

using kvo::com::ComPtr;
namespace link = kvo::link;

// Year goes low byte first. Friday 15 March 2024, 13:45:30 becomes E8 07 03 0F 04 0D 2D 1E: 2024
// is 0x07E8 and weekday 5 maps to (5 + 6) % 7 = 4.
std::optional<std::array<BYTE, kClockRecordSize>> ClockRecordFromDate(DATE date) {
  SYSTEMTIME st;
  if (!VariantTimeToSystemTime(date, &st)) return std::nullopt;
  // Sunday 0 .. Saturday 6 becomes Monday 0 .. Sunday 6.
  const BYTE weekday = static_cast<BYTE>((st.wDayOfWeek + 6) % 7);
  return std::array<BYTE, kClockRecordSize>{
      static_cast<BYTE>(st.wYear & 0xFF), static_cast<BYTE>(st.wYear >> 8), static_cast<BYTE>(st.wMonth),
      static_cast<BYTE>(st.wDay),         weekday,                           static_cast<BYTE>(st.wHour),
      static_cast<BYTE>(st.wMinute),      static_cast<BYTE>(st.wSecond)};
}

std::optional<DATE> DateFromClockRecord(std::span<const BYTE> r) {
  if (r.size() < kClockRecordSize) return std::nullopt;
  // The weekday (r[4]) is not needed for the date.
  const int year = r[0] | (r[1] << 8);
  // Only the time of day is tested here; year, month and day go to DateFromParts, whose empty
  // result is passed on.
  if (r[5] > 23 || r[6] > 59 || r[7] > 59) return std::nullopt;
  return kvo::com::DateFromParts(year, r[2], r[3], r[5], r[6], r[7]);
}

CKVOStatus::CKVOStatus() {
  // Both ends are included, so a new request id must lie between these two to get an entry.
  for (LONG id = kRequestIdGetRtc; id <= kRequestIdProjectInfo; ++id) AddRequestEntry(id);
}

// Closes the link while this class's part of the object still exists.
CKVOStatus::~CKVOStatus() { Uninitialize(); }

HRESULT CKVOStatus::Initialize(LONG P_Comport, IKVOStatusCallback* P_Callback) { return Open(P_Comport, P_Callback); }

HRESULT CKVOStatus::Uninitialize() { return Close(); }

void CKVOStatus::OnLinkState(LONG status) {
  if (auto callback = ClientCallback()) callback->Management_Indication(status, 0);
}

// The request must not be empty, because its first byte gives the expected echo. Any result other
// than S_OK ends the call, success codes included.
HRESULT CKVOStatus::StatusRequest(LONG entry, std::span<const BYTE> request, std::size_t length, Bytes* answer) {
  if (HRESULT hr = Request(Entry(entry), kRxStatus, request, answer); hr != S_OK) return hr;
  return CheckAnswer(*answer, static_cast<BYTE>(request[0] | kAnswerBit), length);
}

HRESULT CKVOStatus::GetRTC(DATE* P_RTC) {
  if (!P_RTC) return link::E_KVO_MISSING_OUTPUT;
  Bytes answer;
  const BYTE request[] = {GetRTC_CMD};
  if (HRESULT hr = StatusRequest(kRequestIdGetRtc, request, 1 + kClockRecordSize, &answer); hr != S_OK) return hr;
  // Skips the echoed command byte; the length check above guarantees that it is there.
  const auto date = DateFromClockRecord(std::span<const BYTE>(answer).subspan(1));
  if (!date) return link::E_KVO_WRONG_ANSWER;
  *P_RTC = *date;
  return S_OK;
}

HRESULT CKVOStatus::SetRTC(DATE P_RTC) {
  const auto record = ClockRecordFromDate(P_RTC);
  // A date that cannot be converted is refused before anything is sent.
  if (!record) return link::E_KVO_OUT_OF_RANGE;
  Bytes request{SetRTC_CMD};
  request.insert(request.end(), record->begin(), record->end());
  Bytes answer;
  return StatusRequest(kRequestIdSetRtc, request, 1, &answer);
}

HRESULT CKVOStatus::GetRTCCalibration(LONG* P_UpperMax, LONG* P_LowerMin, LONG* P_CurrentValue) {
  if (!P_UpperMax || !P_LowerMin || !P_CurrentValue) return link::E_KVO_MISSING_OUTPUT;
  Bytes answer;
  const BYTE request[] = {GetRTCCalibration_CMD};
  if (HRESULT hr = StatusRequest(kRequestIdGetCalibration, request, 7, &answer); hr != S_OK) return hr;
  // The 16-bit cast restores the sign: bytes FE FF form 0xFFFE, which becomes -2 instead of 65534.
  const auto i16 = [&](std::size_t at) { return static_cast<LONG>(static_cast<std::int16_t>(answer[at] | (answer[at + 1] << 8))); };
  *P_UpperMax = i16(1);
  *P_LowerMin = i16(3);
  *P_CurrentValue = i16(5);
  return S_OK;
}

HRESULT CKVOStatus::SetRTCCalibration(LONG P_NewValue) {
  const auto value = static_cast<std::uint16_t>(P_NewValue & 0xFFFF);
  const BYTE request[] = {SetRTCCalibration_CMD, static_cast<BYTE>(value & 0xFF), static_cast<BYTE>(value >> 8)};
  Bytes answer;
  return StatusRequest(kRequestIdSetCalibration, request, 1, &answer);
}

HRESULT CKVOStatus::ClearAll() {
  const BYTE request[] = {ClearAll_CMD};
  Bytes answer;
  return StatusRequest(kRequestIdClearAll, request, 1, &answer);
}

HRESULT CKVOStatus::ClearErrorLog() {
  const BYTE request[] = {ClearErrorLog_CMD};
  Bytes answer;
  return StatusRequest(kRequestIdClearErrorLog, request, 1, &answer);
}

// P_BufferSize holds the room in elements on entry and receives the entry count only if all
// entries fit. With 5 entries and room for 3, three are stored, the size stays 3 and the result is
// S_OK.
HRESULT CKVOStatus::GetErrorLog(LONG* P_BufferSize, LONG* P_ErrorLog) {
  if (!P_BufferSize) return link::E_KVO_MISSING_OUTPUT;
  Bytes answer;
  const BYTE request[] = {GetErrorLog_CMD};
  if (HRESULT hr = StatusRequest(kRequestIdGetErrorLog, request, 2, &answer); hr != S_OK) return hr;
  const std::size_t count = answer[1];
  if (answer.size() < 2 + count) return link::E_KVO_WRONG_ANSWER;
  const LONG room = *P_BufferSize;
  // Zero or negative room must be caught before the cast, which would turn a negative number into
  // a huge size.
  const std::size_t stored = room <= 0 ? 0 : std::min<std::size_t>(count, static_cast<std::size_t>(room));
  // A null buffer is accepted as long as nothing would be stored in it.
  if (stored > 0 && !P_ErrorLog) return link::E_KVO_MISSING_OUTPUT;
  for (std::size_t i = 0; i < stored; ++i) P_ErrorLog[i] = answer[2 + i];
  if (room >= 0 && static_cast<std::size_t>(room) >= count) *P_BufferSize = static_cast<LONG>(count);
  return S_OK;
}

HRESULT CKVOStatus::GetKVOVersion(T_KVO_ControllerVersion* P_Version) {
  // The link is tested before the pointer, so a closed link is reported first even when P_Version
  // is null.
  if (HRESULT hr = CheckLink(); hr != S_OK) return hr;
  if (!P_Version) return link::E_KVO_MISSING_OUTPUT;
  VersionGroup info{};
  if (HRESULT hr = GetControllerInfo(&info); hr != S_OK) return hr;
  P_Version->KVOType = info[0];
  P_Version->KVO = {info[2], info[3], info[4], info[5]};
  return S_OK;
}

HRESULT CKVOStatus::GetProjectId(LONG* P_ProjectId_1, LONG* P_ProjectId_2) {
  if (!P_ProjectId_1 || !P_ProjectId_2) return link::E_KVO_MISSING_OUTPUT;
  *P_ProjectId_1 = 0;
  *P_ProjectId_2 = 0;
  if (HRESULT hr = CheckLink(); hr != S_OK) return hr;
  ProjectIdInfo ids;
  const HRESULT hr = RequestProjectId(&ids);
  // Without a stored project file (or without ids at all) both stay 0.
  if (hr == S_OK && ids.storedValid) {
    *P_ProjectId_1 = static_cast<LONG>(ids.stored1);
    *P_ProjectId_2 = static_cast<LONG>(ids.stored2);
  }
  return hr;
}

HRESULT CKVOStatus::GetProjectInfo(BSTR* P_ProjectInfo) {
  if (!P_ProjectInfo) return link::E_KVO_MISSING_OUTPUT;
  *P_ProjectInfo = nullptr;
  if (HRESULT hr = CheckLink(); hr != S_OK) return hr;
  Bytes answer;
  const BYTE request[] = {GetProjectInfo_CMD};
  if (HRESULT hr = Request(Entry(kRequestIdProjectInfo), kRxApplication, request, &answer); hr != S_OK) return hr;
  // Emptiness is tested first because answer[0] is read next; an answer without the expected echo
  // gets its result from RefusalResult.
  if (answer.empty() || answer[0] != (GetProjectInfo_CMD | kAnswerBit)) return RefusalResult(answer);
  // The text ends at its terminator, or at the end of the answer when the
  // controller sent none.
  const auto begin = answer.begin() + 1;
  // A terminator directly after the command byte gives an empty text, which still counts as
  // success.
  const auto end = std::find(begin, answer.end(), BYTE{0});
  const std::string text(begin, end);
  *P_ProjectInfo = kvo::com::AllocBstrFromAnsi(text);
  return S_OK;
}

}  // namespace kvo::access
