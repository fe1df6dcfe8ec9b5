// Automation calls across the local-server socket: a server in this
// process offers a class of recording objects, and the tests speak to it as
// a client program's stand-in does (the same request writer and reply
// reader), or send it what no stand-in would.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>

#include "kvo/com/Activation.h"
#include "kvo/com/DispatchServer.h"
#include "kvo/com/DispatchWire.h"
#include "kvo/com/Object.h"
#include "kvo/testing/TempDir.h"

namespace kvo::com {
namespace {

using namespace std::chrono_literals;

constexpr CLSID kRecorderClass = MakeGuid("{6A2E1C44-0B7F-4D21-9E55-7C1D2B3A4F01}");
// A dispatch interface of the recorder: nothing but IDispatch.
struct IRecorder : IDispatch {
  // An identifier of its own lets the server be told to offer this interface by name.
  static constexpr IID iid = MakeGuid("{6A2E1C44-0B7F-4D21-9E55-7C1D2B3A4F02}");
  using Base = IDispatch;
};

// Counts the living recorders, so that a reference left behind shows up at the end of a test.
// Atomic because the count can change while a test polls it.
std::atomic<int> g_alive{0};

// Method 1 returns its arguments' kinds and values as a text and replaces
// a text by reference with "réponse"; method 2 returns an object.
class Recorder final : public ComObject<IRecorder> {
 public:
  Recorder() { ++g_alive; }
  ~Recorder() override { --g_alive; }
  HRESULT GetTypeInfoCount(UINT* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  // Goes through all names even after a miss: known ones still get their id, the others
  // DISPID_UNKNOWN, and one miss is enough for the error code.
  HRESULT GetIDsOfNames(REFIID, char16_t** names, UINT count, LCID, DISPID* ids) override {
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = std::u16string_view(names[i]) == u"Describe" ? 1 : DISPID_UNKNOWN;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id == 2) {
      result->vt = VT_UNKNOWN;
      result->punkVal = GetUnknown();
      // The result carries a reference that its receiver releases.
      AddRef();
      return S_OK;
    }
    std::u16string text;
    // Arguments are stored last first, so counting down restores the caller's order. With no
    // arguments the body does not run.
    for (UINT i = params->cArgs; i-- > 0;) {
      VARIANT& v = params->rgvarg[i];
      switch (v.vt) {
        case VT_I4: text += u"long " + AsText(v.lVal); break;
        case VT_I2: text += u"short " + AsText(v.iVal); break;
        case VT_BOOL: text += v.boolVal ? u"true" : u"false"; break;
        case VT_BSTR: text += u"text " + std::u16string(BstrView(v.bstrVal)); break;
        case VT_BYREF | VT_BSTR:
          text += u"out " + std::u16string(BstrView(*v.pbstrVal));
          // The old text in the slot is freed before the slot is overwritten, since nothing would
          // point to it afterwards.
          SysFreeString(*v.pbstrVal);
          *v.pbstrVal = AllocBstr(u"réponse");
          break;
        default: text += u"?"; break;
      }
      text += u";";
    }
    result->vt = VT_BSTR;
    result->bstrVal = AllocBstr(text);
    return S_OK;
  }

 private:
  static std::u16string AsText(long n) {
    const std::string s = std::to_string(n);
    // Digits and a minus sign are ASCII, so each char widens to the same UTF-16 unit.
    return std::u16string(s.begin(), s.end());
  }
};

class RecorderFactory final : public ComObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown*, REFIID riid, void** ppv) override {
    // QueryInterface takes the caller's reference; the temporary pointer gives up its own at the
    // end of the statement, so a refused interface leaves no object behind.
    return MakeObject<Recorder>()->QueryInterface(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

class DispatchRemote : public ::testing::Test {
 protected:
  void SetUp() override {
    // The class is registered before the server starts, so it is there for the first request.
    ASSERT_EQ(CoRegisterClassObject(kRecorderClass, MakeObject<RecorderFactory>().Get(), CLSCTX_LOCAL_SERVER,
                                    REGCLS_SINGLEUSE, &cookie),
              S_OK);
    ASSERT_TRUE(server.Start());
    fd = wire::Connect(socket);
    ASSERT_GE(fd, 0);
    // The server speaks first: its greeting has to be taken off the stream before the first reply
    // can be read.
    ASSERT_TRUE(wire::ReceiveHello(fd, dispatch::kMagic, dispatch::kVersion, 10s));
  }
  void TearDown() override {
    // The connection closes before the server stops, and the count is checked only after both,
    // when the client's objects must have been released.
    if (fd >= 0) ::close(fd);
    server.Stop();
    CoRevokeClassObject(cookie);
    EXPECT_EQ(g_alive.load(), 0) << "every object the client held is released";
  }

  // A call and its return's arguments.
  wire::Reader Call(wire::Writer& message) {
    EXPECT_TRUE(wire::Send(fd, message.Finish()));
    wire::Header h;
    wire::Reader r;
    // Calls go out one at a time, so the next message is the reply to this one.
    EXPECT_TRUE(wire::Receive(fd, &h, &r));
    EXPECT_EQ(h.kind, wire::kReturn);
    return r;
  }
  // Returns the new object's handle, or 0 on failure, as a handle follows the result code only
  // when that is a success.
  std::uint32_t Create(const IID& iid = IRecorder::iid, HRESULT* result = nullptr) {
    auto w = wire::Message(wire::kCall, 1, wire::kServerHandle, wire::kCreateInstance);
    w.Guid(kRecorderClass).Guid(iid);
    auto r = Call(w);
    const HRESULT hr = r.I32();
    if (result) *result = hr;
    return SUCCEEDED(hr) ? r.U32() : 0;
  }
  HRESULT Invoke(std::uint32_t handle, DISPID id, std::vector<VARIANT> args, VARIANT* result, UINT* argErr = nullptr) {
    DISPPARAMS params;
    params.rgvarg = args.empty() ? nullptr : args.data();
    params.cArgs = static_cast<UINT>(args.size());
    auto w = wire::Message(wire::kCall, 2, handle, dispatch::kInvoke);
    // An argument that cannot be sent is refused here, before anything reaches the socket, so the
    // connection remains usable.
    if (HRESULT hr = dispatch::WriteInvoke(w, id, DISPATCH_METHOD, &params, argErr); FAILED(hr)) return hr;
    auto r = Call(w);
    // The reply reader gets the parameters again, because texts passed by reference are written
    // back through them.
    return dispatch::ReadInvokeReply(r, &params, result, argErr);
  }

  // The order of these members matters: the socket path is built from the folder, and the server
  // uses the path and the counter. Destruction runs the other way, so the server goes before its
  // folder.
  kvo::testing::TempDir dir{"kvo-dispatch"};
  std::filesystem::path socket = dir / "server.sock";
  std::atomic<int> gone{0};
  DispatchServer server{{.socket = socket,
                         .dispatchInterfaces = {IRecorder::iid},
                         .run = {},
                         .singleClient = true,
                         .lastClientGone = [this] { ++gone; }}};
  DWORD cookie = 0;
  int fd = -1;
};

TEST_F(DispatchRemote, TheArgumentKindsOfTheDocumentCrossAndAnOutTextComesBack) {
  const std::uint32_t handle = Create();
  ASSERT_NE(handle, 0u);
  // Stays the test's own string throughout. The call replaces it through the pointer in args[0],
  // and the new text is freed below.
  BSTR owned = AllocBstr(u"question");
  std::vector<VARIANT> args(5);  // last argument first, as automation passes them
  // -70000 does not fit into 16 bits, and -3 checks that the sign survives.
  args[4].vt = VT_I4, args[4].lVal = -70000;
  args[3].vt = VT_I2, args[3].iVal = -3;
  args[2].vt = VT_BOOL, args[2].boolVal = VARIANT_TRUE;
  args[1].vt = VT_BSTR, args[1].bstrVal = AllocBstr(u"Fichiers Zelvan");
  args[0].vt = VT_BYREF | VT_BSTR, args[0].pbstrVal = &owned;
  Variant result;
  ASSERT_EQ(Invoke(handle, 1, args, &result), S_OK);
  ASSERT_EQ(result.vt, VT_BSTR);
  EXPECT_EQ(BstrView(result.bstrVal), u"long -70000;short -3;true;text Fichiers Zelvan;out question;");
  EXPECT_EQ(BstrView(owned), u"réponse");
  SysFreeString(owned);
  SysFreeString(args[1].bstrVal);
}

TEST_F(DispatchRemote, ObjectsDoNotCrossEitherWayAndTheServerGoesOn) {
  const std::uint32_t handle = Create();
  Variant object;
  object.vt = VT_UNKNOWN;
  // Detach passes the only reference to the Variant, which releases it when the test ends, before
  // TearDown checks the count.
  object.punkVal = MakeObject<Recorder>().Detach();
  std::vector<VARIANT> args = {Variant(std::int32_t{1}), object};
  // Preset to a value that is no valid place, so an argErr left unset would show.
  UINT argErr = 99;
  Variant result;
  EXPECT_EQ(Invoke(handle, 1, args, &result, &argErr), DISP_E_BADVARTYPE);
  // The place is counted in the stored order, last argument first: the object is the first
  // argument of two and so has index 1.
  EXPECT_EQ(argErr, 1u) << "the object's place among the arguments";
  // This request does reach the server; it is the object in the answer that cannot cross.
  EXPECT_EQ(Invoke(handle, 2, {}, &result), DISP_E_BADVARTYPE) << "an object as the result";
  EXPECT_EQ(result.vt, VT_EMPTY);
  EXPECT_EQ(Invoke(handle, 1, {}, &result), S_OK);
}

TEST_F(DispatchRemote, NamesAndInterfacesAreAnsweredForTheServedObjectOnly) {
  const std::uint32_t handle = Create();
  Bstr name(u"Describe");
  char16_t* names[] = {const_cast<char16_t*>(BstrView(name.Get()).data())};
  auto w = wire::Message(wire::kCall, 3, handle, dispatch::kGetIDsOfNames);
  ASSERT_EQ(dispatch::WriteGetIDsOfNames(w, names, 1), S_OK);
  auto r = Call(w);
  DISPID id = 0;
  EXPECT_EQ(dispatch::ReadGetIDsOfNamesReply(r, 1, &id), S_OK);
  EXPECT_EQ(id, 1);
  struct Case {
    IID iid;
    HRESULT hr;
  } cases[] = {{IRecorder::iid, S_OK}, {IDispatch::iid, S_OK}, {IClassFactory::iid, E_NOINTERFACE}};
  for (const auto& c : cases) {
    auto q = wire::Message(wire::kCall, 4, handle, dispatch::kQueryInterface);
    q.Guid(c.iid);
    EXPECT_EQ(Call(q).I32(), c.hr);
  }
  HRESULT hr = S_OK;
  // The single-use class has already made its object, yet the answer is E_NOINTERFACE: the
  // interface is checked before that rule applies.
  EXPECT_EQ(Create(IClassFactory::iid, &hr), 0u);
  EXPECT_EQ(hr, E_NOINTERFACE) << "not a dispatch interface";
}

TEST_F(DispatchRemote, MalformedRequestsGetAnErrorAndTheConnectionStays) {
  const std::uint32_t handle = Create();
  // Writes the request body by hand, because WriteInvoke would not produce such requests. The
  // reply's first field is the result code.
  auto withArgs = [&](std::uint32_t to, std::uint32_t method, auto fill) {
    auto w = wire::Message(wire::kCall, 5, to, method);
    fill(w);
    return Call(w).I32();
  };
  // Announces 1000 arguments and sends none.
  EXPECT_EQ(withArgs(handle, dispatch::kInvoke, [](wire::Writer& w) { w.I32(1).U16(1).U32(1000); }), E_INVALIDARG);
  // An argument of an object kind, which must be refused on the receiving side too.
  EXPECT_EQ(withArgs(handle, dispatch::kInvoke, [](wire::Writer& w) { w.I32(1).U16(1).U32(1).U16(VT_UNKNOWN).U32(0); }),
            E_INVALIDARG);
  EXPECT_EQ(withArgs(handle, dispatch::kInvoke,
                     [](wire::Writer& w) {
                       // Three bytes cannot be a text of two-byte units.
                       const std::uint8_t odd[] = {1, 2, 3};
                       w.I32(1).U16(1).U32(1).U16(VT_BSTR).U8(1).Bytes(odd).U32(0);
                     }),
            E_INVALIDARG);
  EXPECT_EQ(withArgs(handle, dispatch::kInvoke, [](wire::Writer& w) { w.I32(1).U16(1).U32(0).U32(0).U8(7); }),
            E_INVALIDARG) << "bytes left over";
  // The handle is good but the method number is unknown; on the next line it is the handle that
  // was never given out.
  EXPECT_EQ(withArgs(handle, 77, [](wire::Writer&) {}), E_NOTIMPL);
  EXPECT_EQ(withArgs(handle + 5, dispatch::kInvoke, [](wire::Writer&) {}), E_HANDLE);
  Variant result;
  EXPECT_EQ(Invoke(handle, 1, {}, &result), S_OK) << "the server goes on";
}

TEST_F(DispatchRemote, ASingleUseClassMakesOneObjectAndTheClientsEndReleasesIt) {
  ASSERT_NE(Create(), 0u);
  EXPECT_EQ(g_alive.load(), 1);
  HRESULT hr = S_OK;
  EXPECT_EQ(Create(IRecorder::iid, &hr), 0u);
  EXPECT_EQ(hr, CLASS_E_CLASSNOTAVAILABLE) << "the next client starts a server of its own";
  EXPECT_LT(wire::Connect(socket), 0) << "one client only: the socket is withdrawn";
  ::close(fd);
  // Keeps TearDown from closing the same number again, which might by then belong to another
  // descriptor.
  fd = -1;
  // The server notices the closed connection in its own time, so the test polls for both effects
  // and gives up after ten seconds.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while ((g_alive.load() != 0 || gone.load() == 0) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(g_alive.load(), 0);
  // The callback must have run exactly once.
  EXPECT_EQ(gone.load(), 1);
}

}  // namespace
}  // namespace kvo::com
