// A second client program for the tests of the kvogate process:
//   kvo_gate_testclient PORT CLIENTS READYFILE
// makes kvogate's pool by class identifier, adds CLIENTS clients on PORT,
// writes "ok ID..." (or "fail CODE") to READYFILE and then waits to be
// killed.

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "RecordingCallback.h"
#include "kvo/com/Activation.h"
#include "kvo/interfaces/KvoGate.h"
#include "kvo/sys/Paths.h"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const LONG port = std::atoi(argv[1]);
  const int clients = std::atoi(argv[2]);
  const std::filesystem::path ready = argv[3];
  std::string report = "ok";
  kvo::com::ComPtr<IKVOPool> pool;
  kvo::com::ComPtr<IKVO> kvo;
  auto callback = kvo::com::MakeObject<kvo::linkserver::test::RecordingCallback>();
  HRESULT hr = kvo::com::CreateInstance(kvo::gate::CLSID_KVOPool, &pool, CLSCTX_LOCAL_SERVER);
  if (SUCCEEDED(hr)) hr = pool->GetKVOInterface(port, 0, kvo.ReleaseAndGetAddressOf());
  for (int i = 0; hr == S_OK && i < clients; ++i) {
    LONG id = 0, connected = 0;
    hr = kvo->Client_AddEx(callback.Get(), &id, &connected);
    report += " " + std::to_string(id);
  }
  if (hr != S_OK) report = "fail " + std::to_string(hr);
  if (!kvo::sys::WriteFileAtomic(ready, report)) return 3;
  for (;;) ::pause();
}
