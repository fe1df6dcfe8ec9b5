#pragma once
// kvolink's face to the editor's controller commands: the controller's
// status object (clock, clock calibration, error log, reset of its data),
// its information (version, project ids, project description), the
// callback that reports the connection state, the simulation bridge to the
// controller (installation simulation), and kvolink's codes.
//
// kvolink's codes have the severity bit set (0xE1..., 0xE2...) and are
// failures to FAILED(); the status values to its callbacks (0xE4...) are
// compared explicitly.

#include "kvo/com/Bstr.h"
#include "kvo/com/Date.h"
#include "kvo/com/Unknown.h"
#include "kvo/com/Variant.h"

namespace kvo::link {

using kvo::com::MakeGuid;

// Classes.
inline constexpr CLSID CLSID_KVOStatus = MakeGuid("{97CA6146-0AC3-11D4-AF5E-00000ED9136D}");
// Declared for implementers of the callback; not registered.
inline constexpr CLSID CLSID_KVOStatusCallback = MakeGuid("{00D4F992-0B12-11D4-AF5E-00000ED9136D}");

inline constexpr char kStatusProgId[] = "kvolink.KVOStatus.1";
inline constexpr char kStatusVersionIndependentProgId[] = "kvolink.KVOStatus";
inline constexpr char kStatusDescription[] = "KVOStatus Class";

// The simulation bridge. Sim is what the editor creates on its main thread:
// it forwards every call to a SimHandler and hands the handler's callbacks
// on to the main thread.
inline constexpr CLSID CLSID_Sim = MakeGuid("{8E0AFF51-0934-11D4-AF5C-00000ED9136D}");
inline constexpr CLSID CLSID_SimHandler = MakeGuid("{26523C64-32DD-11D4-AFA2-00000ED9136D}");
// Declared for implementers of the callback; not registered.
inline constexpr CLSID CLSID_SimCallback = MakeGuid("{02A7F462-C74B-11D3-AEB1-00000ED9136D}");

inline constexpr char kSimProgId[] = "kvolink.Sim.1";
inline constexpr char kSimVersionIndependentProgId[] = "kvolink.Sim";
inline constexpr char kSimDescription[] = "Sim Class";
inline constexpr char kSimHandlerProgId[] = "kvolink.SimHandler.1";
inline constexpr char kSimHandlerVersionIndependentProgId[] = "kvolink.SimHandler";
inline constexpr char kSimHandlerDescription[] = "SimHandler Class";

// ISim::GetSimulationState's answers.
inline constexpr LONG SIM_STATE_RUNNING = 1;
inline constexpr LONG SIM_STATE_PAUSED = 2;
inline constexpr LONG SIM_STATE_SAME_PROJECT = 3;   // stopped; the controller runs the caller's project
inline constexpr LONG SIM_STATE_NO_PROJECT = 6;     // stopped; no project or a controller without project ids
inline constexpr LONG SIM_STATE_OTHER_PROJECT = 7;  // stopped; the controller runs another project

// Controller inputs 0..127 report through ISimCallback::InputEvent_Indication;
// this number reports the controller's update-mode select (0 or 1).
inline constexpr LONG kSimInputCount = 128;
inline constexpr LONG kUpdateModeSelectInput = 128;

// Status values to the callbacks (P_Type).
inline constexpr LONG STATUS_LINK_UP = static_cast<LONG>(0xE4000001u);
inline constexpr LONG STATUS_LINK_DOWN = static_cast<LONG>(0xE4000002u);

// Errors.
inline constexpr HRESULT Err(unsigned code) { return static_cast<HRESULT>(code); }
inline constexpr HRESULT E_KVO_PORT_IN_USE = Err(0xE1000001u);
inline constexpr HRESULT E_KVO_PORT_INVALID = Err(0xE1000002u);
inline constexpr HRESULT E_KVO_PORT_OPEN = Err(0xE1000003u);
inline constexpr HRESULT E_KVO_DRIVER_INIT = Err(0xE1000004u);
inline constexpr HRESULT E_KVO_ALREADY_INITIALISED = Err(0xE2000001u);
inline constexpr HRESULT E_KVO_NOT_INITIALISED = Err(0xE2000002u);
inline constexpr HRESULT E_KVO_NO_CONNECTION = Err(0xE2000003u);
inline constexpr HRESULT E_KVO_UNKNOWN_SIMULATION_MODE = Err(0xE2000005u);
inline constexpr HRESULT E_KVO_NO_THREAD = Err(0xE2000006u);  // also: resources low in kvogate
inline constexpr HRESULT E_KVO_REJECTED = Err(0xE2000008u);
inline constexpr HRESULT E_KVO_BUSY = Err(0xE2000009u);
inline constexpr HRESULT E_KVO_WRONG_ANSWER = Err(0xE200000Au);
inline constexpr HRESULT E_KVO_BLOCK_21 = Err(0xE200000Bu);
inline constexpr HRESULT E_KVO_BLOCK_20 = Err(0xE200000Cu);
inline constexpr HRESULT E_KVO_BLOCK_REFUSED = Err(0xE200000Du);
inline constexpr HRESULT E_KVO_BLOCK_OTHER = Err(0xE200000Eu);
inline constexpr HRESULT E_KVO_TIMEOUT = Err(0xE2000012u);
inline constexpr HRESULT E_KVO_NAK_1 = Err(0xE2000013u);
inline constexpr HRESULT E_KVO_NAK_4 = Err(0xE2000014u);
inline constexpr HRESULT E_KVO_NAK_3 = Err(0xE2000015u);
inline constexpr HRESULT E_KVO_NAK_2 = Err(0xE2000016u);
inline constexpr HRESULT E_KVO_NAK_6 = Err(0xE2000017u);
inline constexpr HRESULT E_KVO_UNEXPECTED_EVENT = Err(0xE2000019u);  // during a transfer
inline constexpr HRESULT E_KVO_TOO_MUCH_DATA = Err(0xE2000020u);     // more data than announced
inline constexpr HRESULT E_KVO_REFUSED = Err(0xE2000023u);
inline constexpr HRESULT E_KVO_DRIVER_BUSY = Err(0xE2000024u);
inline constexpr HRESULT E_KVO_NO_SUCH_CONNECTION = Err(0xE2000025u);
inline constexpr HRESULT E_KVO_REQUEST_PENDING = Err(0xE2000026u);
inline constexpr HRESULT E_KVO_OTHER_PROJECT = Err(0xE2000027u);  // the controller runs another project
inline constexpr HRESULT E_KVO_MISSING_OUTPUT = Err(0xE20000FDu);
inline constexpr HRESULT E_KVO_WRONG_MANAGEMENT_ANSWER = Err(0xE20000FEu);
inline constexpr HRESULT E_KVO_OUT_OF_RANGE = Err(0xE20000FFu);

// The program image compiler's errors. An image that does not fit the
// controller's 16-bit lengths and indexes, or its 8-bit counts, fails with
// the code of the controller's "program too big" refusal, so the download
// shows the same message.
inline constexpr HRESULT ERR_ELEMENT_NOT_FOUND = Err(0xE200000Fu);
inline constexpr HRESULT ERR_NO_METHOD_CODE = Err(0xE2000010u);
inline constexpr HRESULT ERR_BAD_LOGIC = Err(0xE2000011u);
inline constexpr HRESULT ERR_PROGRAM_STRUCTURE = Err(0xE2000028u);
inline constexpr HRESULT ERR_TOO_MANY_LINKS = Err(0xE200002Au);
inline constexpr HRESULT ERR_TOO_MANY_EVENTS = Err(0xE200002Bu);
inline constexpr HRESULT ERR_PROGRAM_TOO_BIG = E_KVO_BLOCK_21;

}  // namespace kvo::link

struct T_KVO_GenerelVersion {
  LONG Major = 0;
  LONG Minor = 0;
  LONG Revision = 0;
  LONG Test = 0;
};

struct T_KVO_ControllerVersion {
  LONG KVOType = 0;
  T_KVO_GenerelVersion KVO;
};

// The controller's type and the versions of its firmware, application
// manager and message pump.
struct T_KVO_Version {
  LONG KVOType = 0;
  T_KVO_GenerelVersion KVO;
  T_KVO_GenerelVersion ApplicationManager;
  T_KVO_GenerelVersion MessagePump;
};

// The resource values kvolink exchanged with the controller, by resource
// id: initial and run value, and the extra state values of timers.
struct IResourceValueSet : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{BF8760E1-5E35-11D4-B000-00000ED9136D}");
  using Base = IUnknown;
  // P_Unknown (the element asking, or null) is kept with the value for a
  // later refresh. E_FAIL when no value of that id is held.
  virtual HRESULT GetResourceValue(LONG P_ResourceId, IUnknown* P_Unknown, VARIANT* P_IniValue,
                                   VARIANT* P_RunValue, VARIANT* P_IniValueEx, VARIANT* P_RunValueEx) = 0;
  // 1: the values of resource 114; 2: the controller's clock as a date.
  virtual HRESULT GetSpecialResourceValue(LONG P_ResourceId, VARIANT* P_IniValue, VARIANT* P_RunValue) = 0;
};

// Implemented by the caller of KVOStatus: the connection state, called on
// a worker thread. P_Type STATUS_LINK_UP or STATUS_LINK_DOWN, subtype 0.
struct IKVOStatusCallback : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{00D4F991-0B12-11D4-AF5E-00000ED9136D}");
  using Base = IUnknown;
  virtual HRESULT Management_Indication(LONG P_Type, LONG P_Subype) = 0;
};

// The controller's clock, clock calibration and error log, and a reset of
// its data. Each request waits up to 15 seconds for the controller.
struct IKVOStatus : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{97CA6145-0AC3-11D4-AF5E-00000ED9136D}");
  using Base = IUnknown;
  virtual HRESULT Initialize(LONG P_Comport, IKVOStatusCallback* P_Callback) = 0;
  virtual HRESULT Uninitialize() = 0;
  virtual HRESULT GetRTC(DATE* P_RTC) = 0;
  virtual HRESULT SetRTC(DATE P_RTC) = 0;
  virtual HRESULT GetRTCCalibration(LONG* P_UpperMax, LONG* P_LowerMin, LONG* P_CurrentValue) = 0;
  virtual HRESULT SetRTCCalibration(LONG P_NewValue) = 0;
  virtual HRESULT ClearAll() = 0;
  virtual HRESULT ClearErrorLog() = 0;
  // *P_BufferSize codes fit into P_ErrorLog; on return it is the number
  // stored when all of them fitted, else unchanged (the first ones stored).
  virtual HRESULT GetErrorLog(LONG* P_BufferSize, LONG* P_ErrorLog) = 0;
};

// The controller's version (from the link, no request), the ids of the
// project file it stores and the description of its project.
struct IKVOInfo : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{97CA6143-0AC3-11D4-AF5E-00000ED9136D}");
  using Base = IUnknown;
  virtual HRESULT GetKVOVersion(T_KVO_ControllerVersion* P_Version) = 0;
  virtual HRESULT GetProjectId(LONG* P_ProjectId_1, LONG* P_ProjectId_2) = 0;
  // The caller frees the string.
  virtual HRESULT GetProjectInfo(BSTR* P_ProjectInfo) = 0;
};

// Implemented by the client of the simulation bridge. Through Sim every
// call comes on the main thread, posted in the order the controller
// reported.
struct ISimCallback : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{02A7F461-C74B-11D3-AEB1-00000ED9136D}");
  using Base = IUnknown;
  // A controller input 0..127 changed to 0 or 1; input 128 is the
  // update-mode select (0 or 1).
  virtual HRESULT InputEvent_Indication(LONG P_InputNo, LONG P_InputValue) = 0;
  // Passed on by Sim; the handler never calls it.
  virtual HRESULT Event_Indication(LONG P_ResourceId, VARIANT P_Value) = 0;
  // STATUS_LINK_UP or STATUS_LINK_DOWN, subtype 0.
  virtual HRESULT Management_Indication(LONG P_Type, LONG P_Subype) = 0;
};

// The simulation bridge: while a simulation runs the controller reports its
// inputs and takes the simulation's outputs; at start and stop the
// project's resource values are exchanged. Sim and SimHandler also answer
// IResourceValueSet with the values taken at the last start.
struct ISim : IUnknown {
  static constexpr IID iid = kvo::com::MakeGuid("{8E0AFF50-0934-11D4-AF5C-00000ED9136D}");
  using Base = IUnknown;
  virtual HRESULT Uninitialize() = 0;
  virtual HRESULT GetKVOVersionEx(T_KVO_Version* P_Version) = 0;
  virtual HRESULT Initialize(LONG P_Comport, ISimCallback* P_Callback) = 0;
  // P_Unknown: the project root (IProject gives its ids).
  virtual HRESULT StartSimulation(IUnknown* P_Unknown) = 0;
  // Neither argument is used.
  virtual HRESULT StopSimulation(IUnknown* P_Unknown, LONG P_DownloadOrNot) = 0;
  virtual HRESULT PauseSimulation() = 0;
  // Not supported: E_NOTIMPL.
  virtual HRESULT SetResourceValue(LONG P_ResourceId, LONG P_ResourceType, VARIANT P_Value) = 0;
  // Output 0..127 to 0 or 1.
  virtual HRESULT SetOutputValue(LONG P_OutputNo, LONG P_OutputValue) = 0;
  // The values taken at the start; P_Unknown (the element asking, or null)
  // gives the values back at the stop. E_FAIL when no value of that id is
  // held.
  virtual HRESULT GetResourceValue(LONG P_ResourceId, IUnknown* P_Unknown, VARIANT* P_IniValue, VARIANT* P_RunValue,
                                   VARIANT* P_IniValueEx, VARIANT* P_RunValueEx) = 0;
  // One of the SIM_STATE_ values; asking changes nothing.
  virtual HRESULT GetSimulationState(LONG P_ProjectId1, LONG P_ProjectId2, LONG* P_State) = 0;
};
