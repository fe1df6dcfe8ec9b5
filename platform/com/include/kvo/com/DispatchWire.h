#pragma once
// Automation calls between processes: IDispatch's GetIDsOfNames and Invoke
// (by dispatch identifier) carried as messages of the local-server socket
// (kvo/com/Wire.h).
//
// Values that cross: VT_EMPTY, VT_NULL, VT_I2, VT_I4, VT_UI1, VT_BOOL,
// VT_R8, VT_DATE, VT_I8 and texts (VT_BSTR); a text argument by reference
// (VT_BYREF | VT_BSTR, a text the caller owns) goes in and comes back, so
// the callee may replace it. An interface (VT_UNKNOWN, VT_DISPATCH) cannot
// cross processes: as an argument the call is refused with
// DISP_E_BADVARTYPE before anything is sent, as a result the call answers
// DISP_E_BADVARTYPE (an empty interface crosses as VT_EMPTY). A request
// that does not read as its method's arguments is answered E_INVALIDARG.

#include <cstdint>
#include <span>

#include "kvo/com/Variant.h"
#include "kvo/com/Wire.h"

namespace kvo::com::dispatch {

inline constexpr std::uint32_t kMagic = 0x444F564B;  // "KVOD"
inline constexpr std::uint32_t kVersion = 1;

// Methods on an object's handle.
enum Method : std::uint32_t { kGetIDsOfNames = 1, kInvoke = 2, kQueryInterface = 3 };

// The most names or arguments one call carries.
inline constexpr std::uint32_t kMaxItems = 64;

// Whether a value (an argument as the caller passes it) can cross.
bool Crosses(const VARIANT& v);
// Writes a value that crosses (a text by reference as its text); false
// for one that does not.
bool WriteValue(wire::Writer& w, const VARIANT& v);
// Reads a value into `out` (empty before); false when the bytes are not a
// value. `byRef` tells whether it was a text by reference; `out` then
// holds the text itself (VT_BSTR).
bool ReadValue(wire::Reader& r, VARIANT* out, bool* byRef = nullptr);

// The server's side: answers one call on `target` (method, arguments as
// they came) into `reply`, which starts with the call's result. Only the
// interfaces in `dispatchInterfaces` (besides IUnknown and IDispatch) are
// answered to QueryInterface: the client's stand-in has nothing but the
// IDispatch methods.
void AnswerCall(IDispatch* target, std::span<const IID> dispatchInterfaces, std::uint32_t method,
                wire::Reader& args, wire::Writer& reply);

// The client's side. Fills a request; a refused argument gives
// DISP_E_BADVARTYPE and its index (as DISPPARAMS counts) in `argErr`.
HRESULT WriteInvoke(wire::Writer& w, DISPID id, WORD flags, const DISPPARAMS* params, UINT* argErr);
// Takes the answer of an Invoke: the call's result, the result value and
// the texts by reference given back. A reply that does not read gives
// RPC_E_DISCONNECTED and changes nothing of the caller's.
HRESULT ReadInvokeReply(wire::Reader& r, DISPPARAMS* params, VARIANT* result, UINT* argErr);
HRESULT WriteGetIDsOfNames(wire::Writer& w, char16_t** names, UINT count);
HRESULT ReadGetIDsOfNamesReply(wire::Reader& r, UINT count, DISPID* ids);

}  // namespace kvo::com::dispatch
