// A local server's reader of automation requests on outside bytes: a
// message body (header and arguments) as a client program sends it,
// answered against an object that takes any call. Whatever comes, the
// answer starts with a result, and a call whose arguments do not read is
// refused without reaching the object.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kvo/com/DispatchWire.h"
#include "kvo/com/Object.h"
#include "kvo/testing/Fuzz.h"

namespace {

using namespace kvo::com;

// Answers every call: texts by reference are replaced, the first argument
// comes back as the result.
class AnyCall final : public ComObject<IDispatch> {
 public:
  int invoked = 0;
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, char16_t** names, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; i < count; ++i) ids[i] = static_cast<DISPID>(std::char_traits<char16_t>::length(names[i]));
    return S_OK;
  }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
    ++invoked;
    for (UINT i = 0; i < params->cArgs; ++i) {
      VARIANT& v = params->rgvarg[i];
      if (v.vt == (VT_BYREF | VT_BSTR)) {
        SysFreeString(*v.pbstrVal);
        *v.pbstrVal = AllocBstr(u"changed");
      }
    }
    if (params->cArgs > 0 && params->rgvarg[params->cArgs - 1].vt != (VT_BYREF | VT_BSTR))
      VariantCopy(result, &params->rgvarg[params->cArgs - 1]);
    return S_OK;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  wire::Header h;
  wire::Reader args;
  if (!wire::Parse(std::vector<std::uint8_t>(data, data + size), &h, &args)) {
    KVO_FUZZ_CHECK(size < wire::kHeaderSize);
    return 0;
  }
  auto target = MakeObject<AnyCall>();
  const IID served[] = {IDispatch::iid};
  auto reply = wire::Message(wire::kReturn, h.callId, 0, 0);
  dispatch::AnswerCall(target.Get(), served, h.method, args, reply);
  wire::Header rh;
  wire::Reader answer;
  const auto& bytes = reply.Finish();
  KVO_FUZZ_CHECK(wire::Parse(std::vector<std::uint8_t>(bytes.begin() + 4, bytes.end()), &rh, &answer));
  const HRESULT hr = answer.I32();
  KVO_FUZZ_CHECK(answer.ok());
  if (hr == E_INVALIDARG) KVO_FUZZ_CHECK(target->invoked == 0);
  return 0;
}
