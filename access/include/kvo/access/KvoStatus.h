#pragma once
// KVOStatus: the controller's clock, clock calibration and error log, a
// reset of its data, the connection state, and the controller's version,
// project ids and project description, for the editor's controller
// commands.

#include "kvo/access/ClientObject.h"

namespace kvo::access {

// Requests to the controller's status receiver (RxId 1) and the
// application manager (RxId 2).
inline constexpr BYTE ClearAll_CMD = 1;
inline constexpr BYTE GetRTC_CMD = 3;
inline constexpr BYTE SetRTC_CMD = 4;
inline constexpr BYTE GetRTCCalibration_CMD = 5;
inline constexpr BYTE SetRTCCalibration_CMD = 6;
inline constexpr BYTE GetErrorLog_CMD = 7;
inline constexpr BYTE ClearErrorLog_CMD = 8;
inline constexpr BYTE GetProjectInfo_CMD = 14;

// The request ids of the status object, one per kind of request.
inline constexpr LONG kRequestIdGetRtc = 0x401;
inline constexpr LONG kRequestIdSetRtc = 0x402;
inline constexpr LONG kRequestIdGetCalibration = 0x403;
inline constexpr LONG kRequestIdSetCalibration = 0x404;
inline constexpr LONG kRequestIdClearAll = 0x405;
inline constexpr LONG kRequestIdClearErrorLog = 0x406;
inline constexpr LONG kRequestIdGetErrorLog = 0x407;
inline constexpr LONG kRequestIdProjectIdSpare = 0x408;
inline constexpr LONG kRequestIdProjectInfo = 0x409;

// The clock record of GetRTC's answer and SetRTC's request: year u16,
// month, day, weekday (Monday 0 .. Sunday 6), hour, minute, second.
inline constexpr std::size_t kClockRecordSize = 8;

class CKVOStatus final : public ClientObject<IKVOStatusCallback, IKVOStatus, IKVOInfo> {
 public:
  CKVOStatus();
  ~CKVOStatus() override;

  // IKVOStatus.
  HRESULT Initialize(LONG P_Comport, IKVOStatusCallback* P_Callback) override;
  HRESULT Uninitialize() override;
  HRESULT GetRTC(DATE* P_RTC) override;
  HRESULT SetRTC(DATE P_RTC) override;
  HRESULT GetRTCCalibration(LONG* P_UpperMax, LONG* P_LowerMin, LONG* P_CurrentValue) override;
  HRESULT SetRTCCalibration(LONG P_NewValue) override;
  HRESULT ClearAll() override;
  HRESULT ClearErrorLog() override;
  HRESULT GetErrorLog(LONG* P_BufferSize, LONG* P_ErrorLog) override;

  // IKVOInfo.
  HRESULT GetKVOVersion(T_KVO_ControllerVersion* P_Version) override;
  HRESULT GetProjectId(LONG* P_ProjectId_1, LONG* P_ProjectId_2) override;
  HRESULT GetProjectInfo(BSTR* P_ProjectInfo) override;

 protected:
  void OnLinkState(LONG status) override;

 private:
  // A request to the status receiver whose positive answer must have
  // `length` bytes at least.
  HRESULT StatusRequest(LONG entry, std::span<const BYTE> request, std::size_t length, Bytes* answer);

};

// Splits an automation date into the controller's clock record, and back.
// Empty when the date or the record is not a valid calendar time.
std::optional<std::array<BYTE, kClockRecordSize>> ClockRecordFromDate(DATE date);
std::optional<DATE> DateFromClockRecord(std::span<const BYTE> record);

}  // namespace kvo::access
