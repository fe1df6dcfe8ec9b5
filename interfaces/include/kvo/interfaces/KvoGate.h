#pragma once
// kvogate's face to its client programs: the pool of serial ports, the
// port object shared by the clients of one port, and the callback every
// client implements; their identifiers and the codes that cross them.
//
// kvogate is a local server: client programs create KVOPool by class
// identifier (CoCreateInstance) and reach the one pool of the kvogate
// process. Request data is copied before a method returns; data handed to
// a callback belongs to kvogate and is valid only during the call (also
// with length 0 the pointer is valid). Management replies are allocated
// with CoTaskMemAlloc and freed by the caller.

#include "kvo/com/Unknown.h"

struct IKVO;
struct IKVOCallback;

namespace kvo::gate {

// Registration.
inline constexpr GUID APPID_kvogate = kvo::com::MakeGuid("{D95EF064-7987-11D3-9F0F-0060971BC01A}");
inline constexpr GUID LIBID_kvogate = kvo::com::MakeGuid("{D95EF063-7987-11D3-9F0F-0060971BC01A}");
inline constexpr CLSID CLSID_KVOPool = kvo::com::MakeGuid("{D95EF070-7987-11D3-9F0F-0060971BC01A}");
inline constexpr CLSID CLSID_KVO = kvo::com::MakeGuid("{00D3C5BD-70D5-11D3-9F0F-0060971BC01A}");
// Declared for implementers of the callback; not registered.
inline constexpr CLSID CLSID_KVOCallback = kvo::com::MakeGuid("{FF1B1365-7A3B-11D3-9F0F-0060971BC01A}");

inline constexpr char kAppName[] = "kvogate";
inline constexpr char kAppExecutable[] = "kvogate.EXE";
inline constexpr char kPoolProgId[] = "kvogate.KVOPool.1";
inline constexpr char kPoolVersionIndependentProgId[] = "kvogate.KVOPool";
inline constexpr char kPoolDescription[] = "KVOPool Class";
inline constexpr char kKvoProgId[] = "kvogate.KVO.1";
inline constexpr char kKvoVersionIndependentProgId[] = "kvogate.KVO";
inline constexpr char kKvoDescription[] = "KVO Class";

// Ports 0..9; port n is "COM<n>".
inline constexpr LONG kPortCount = 10;

// Link states: Management_Indication's P_Type and CONNECT_STATUS's result.
inline constexpr LONG LINK_UP = 0x24000001;
inline constexpr LONG LINK_DOWN = 0x24000003;

// Management commands (IKVO::Management_Request).
inline constexpr LONG CONNECT_BOOTCODE = 0x24000011;
inline constexpr LONG RESET_CONTROLLER = 0x24000012;
inline constexpr LONG CONNECT_STATUS = 0x24000013;
inline constexpr LONG REPORT_LINK_STATE = 0x24000014;
inline constexpr LONG GET_STATISTICS = 0x24000015;
inline constexpr LONG GET_OWN_ADDRESS = 0x24000016;
inline constexpr LONG IS_REGISTERED = 0x24000017;

// P_DataType of management replies.
inline constexpr LONG kDataControllerInfo = 1;  // 6 bytes: type, four version bytes, one more byte
inline constexpr LONG kDataStatistics = 2;      // 18 little-endian u32
inline constexpr LONG kDataOwnAddress = 3;      // u32: the caller's link address - 32

// ControllerInfo byte 0.
inline constexpr BYTE kControllerTerminal = 0;
inline constexpr BYTE kControllerBootCode = 1;
inline constexpr BYTE kControllerTerminal2 = 2;
inline constexpr BYTE kControllerWindows = 3;

// Results of IKVOPool and IKVO, and P_ConfirmResult / P_Reason in
// callbacks. They have severity 0: compare them explicitly.
inline constexpr HRESULT CommandFailed_PortInUse = 0x21000001;
inline constexpr HRESULT CommandFailed_PortInvalid = 0x21000002;
inline constexpr HRESULT CommandFailed_PortOpen = 0x21000003;
inline constexpr HRESULT CommandFailed_DriverInit = 0x21000004;
inline constexpr HRESULT CommandFailed_ResourcesLow = 0x21000005;
inline constexpr HRESULT CommandFailed_DriverBusy = 0x22000001;
inline constexpr HRESULT CommandFailed_LinkDown = 0x22000002;
inline constexpr HRESULT CommandFailed_NoConnection = 0x22000003;
inline constexpr HRESULT CommandFailed_RequestPending = 0x22000004;
inline constexpr HRESULT CommandFailed_NothingToAnswer = 0x22000005;
inline constexpr HRESULT CommandFailed_Rejected = 0x22000006;
inline constexpr HRESULT CommandFailed_Busy = 0x22000007;
inline constexpr HRESULT CommandFailed_Refused = 0x22000008;
inline constexpr HRESULT CommandFailed_LinkBusy = 0x2200000A;  // also: data too long
inline constexpr HRESULT CommandFailed_ClientNotRegistered = 0x2200000B;
inline constexpr HRESULT CommandFailed_BadParameter = 0x2200000C;
inline constexpr HRESULT CommandFailed_Timeout = 0x2200000D;
inline constexpr HRESULT CommandFailed_BadReceiver = 0x2200000E;
inline constexpr HRESULT CommandFailed_UnknownCommand = 0x2200000F;
inline constexpr HRESULT CommandFailed_Other = 0x22000100;

}  // namespace kvo::gate

// The pool: one port object per serial port.
struct IKVOPool : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{D95EF06F-7987-11D3-9F0F-0060971BC01A}");
  using Base = IUnknown;
  // P_CommId 0..9 (else E_FAIL); P_Reserved is not used.
  virtual HRESULT GetKVOInterface(LONG P_CommId, LONG P_Reserved, IKVO** P_KVO) = 0;
};

// The port object, shared by every client of one port.
struct IKVO : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{D95EF072-7987-11D3-9F0F-0060971BC01A}");
  using Base = IUnknown;
  virtual HRESULT Client_Add(IKVOCallback* P_Callback, LONG* P_ClientId) = 0;
  virtual HRESULT Client_Remove(LONG P_ClientId) = 0;
  virtual HRESULT Data_Request(LONG P_ClientId, LONG P_RxId, LONG P_DataLength, const BYTE* P_Data,
                               BYTE P_L7ResponseRequired, LONG P_RequestId) = 0;
  virtual HRESULT Data_Response(LONG P_ClientId, LONG P_ResponseId, LONG P_DataLength, const BYTE* P_Data) = 0;
  virtual HRESULT Connect_Request(LONG P_ClientId, LONG P_RequestId, LONG P_RxId, LONG P_DataLength,
                                  const BYTE* P_Data) = 0;
  // *P_Data is allocated with CoTaskMemAlloc (null when there is no data).
  virtual HRESULT Management_Request(LONG P_ClientId, LONG P_Command, LONG* P_Result, LONG* P_DataType,
                                     LONG* P_DataSize, BYTE** P_Data) = 0;
  virtual HRESULT Connect_Response(LONG P_ClientId, LONG P_ConnectionId, BYTE P_Accept, LONG P_DataLength,
                                   const BYTE* P_Data) = 0;
  virtual HRESULT Management_SetupBackoff(LONG P_ClientId, LONG P_L4_BackoffRetries, LONG P_L4_BackoffTime,
                                          LONG P_L2_BackoffRetries, LONG P_L2_BackoffTime) = 0;
  virtual HRESULT Disconnect_Request(LONG P_ClientId, LONG P_ConnectionId, LONG P_DataLength,
                                     const BYTE* P_Data) = 0;
  virtual HRESULT Disconnect_Response(LONG P_ClientId, LONG P_ConnectionId, LONG P_DataLength,
                                      const BYTE* P_Data) = 0;
  virtual HRESULT ConnectionData_Request(LONG P_ClientId, LONG P_ConnectionId, LONG P_DataLength,
                                         const BYTE* P_Data) = 0;
  virtual HRESULT ConnectionData_Response(LONG P_ClientId, LONG P_ConnectionId, LONG P_DataLength,
                                          const BYTE* P_Data) = 0;
  virtual HRESULT Client_AddEx(IKVOCallback* P_Callback, LONG* P_ClientId, LONG* P_ConnectionToKVO) = 0;
};

// Implemented by every client; kvogate ignores the results. All callbacks
// of one client come on one thread, in order, never overlapping; a
// callback may call IKVO again.
struct IKVOCallback : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{FF1B1364-7A3B-11D3-9F0F-0060971BC01A}");
  using Base = IUnknown;
  virtual HRESULT Connect_Indication(LONG P_TxId, LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) = 0;
  virtual HRESULT Connect_Confirm(LONG P_RequestId, LONG P_ConnectionId, LONG P_ConfirmResult, LONG P_DataLength,
                                  const BYTE* P_Data) = 0;
  virtual HRESULT Disconnect_Indication(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) = 0;
  virtual HRESULT Disconnected_Indication(LONG P_ConnectionId, LONG P_Reason) = 0;
  virtual HRESULT Disconnect_Confirm(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) = 0;
  virtual HRESULT ConnectionData_Indication(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) = 0;
  virtual HRESULT ConnectionData_Confirm(LONG P_ConnectionId, LONG P_DataLength, const BYTE* P_Data) = 0;
  virtual HRESULT Data_Indication(LONG P_TxId, LONG P_DataLength, const BYTE* P_Data, BYTE P_L7ResponseRequired,
                                  LONG P_ResponseId) = 0;
  virtual HRESULT Data_Confirm(LONG P_RequestId, LONG P_ConfirmResult, LONG P_DataLength, const BYTE* P_Data) = 0;
  virtual HRESULT Management_Indication(LONG P_Type, LONG P_Subtype, LONG P_DataLength, const BYTE* P_Data) = 0;
};
