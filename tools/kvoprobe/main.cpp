// kvoprobe [-p PORT] [-w SECONDS]
//   Connects to serial port COM<PORT> (default 1) through kvogate, as one
//   client among the others, waits at most SECONDS (default 10) for the
//   link to the controller, and prints the link state, the controller's
//   type and version, the client's own address and the link statistics.
//   Exit code: 0 link up, 1 link down, 2 kvogate or the port not reached
//   (or a bad command line). Failures print their code and its name.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "kvo/com/Activation.h"
#include "kvo/com/Bstr.h"
#include "kvo/com/Object.h"
#include "kvo/interfaces/KvoGate.h"

namespace {

namespace gate = kvo::gate;
using kvo::com::ComPtr;

// The probe only asks; what kvogate reports meanwhile is not needed.
class Quiet final : public kvo::com::ComObject<IKVOCallback> {
 public:
  // Every notification is accepted with S_OK and its arguments are dropped. What main prints comes
  // from the replies that Ask fetches, so no state has to be shared between these methods and
  // main.
  HRESULT Connect_Indication(LONG, LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT Connect_Confirm(LONG, LONG, LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT Disconnect_Indication(LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT Disconnected_Indication(LONG, LONG) override { return S_OK; }
  HRESULT Disconnect_Confirm(LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT ConnectionData_Indication(LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT ConnectionData_Confirm(LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT Data_Indication(LONG, LONG, const BYTE*, BYTE, LONG) override { return S_OK; }
  HRESULT Data_Confirm(LONG, LONG, LONG, const BYTE*) override { return S_OK; }
  HRESULT Management_Indication(LONG, LONG, LONG, const BYTE*) override { return S_OK; }
};

// Holds one answer with its own copy of the bytes. hr tells how the call itself went, while result
// carries the value the command reports, such as LINK_UP. hr starts as a failure, so an unfilled
// reply does not pass for a good one.
struct Reply {
  HRESULT hr = E_FAIL;
  LONG result = 0, type = 0, size = 0;
  std::string data;
};

// Sends one management command for a client that Client_AddEx has registered, and waits for its
// answer in the same call.
Reply Ask(IKVO* kvo, LONG client, LONG command) {
  Reply r;
  BYTE* data = nullptr;
  r.hr = kvo->Management_Request(client, command, &r.result, &r.type, &r.size, &data);
  // The size is signed, so it is tested before the cast; a negative value would become a huge
  // length.
  if (data && r.size > 0) r.data.assign(reinterpret_cast<const char*>(data), static_cast<std::size_t>(r.size));
  // The buffer passes to the caller and is freed here once copied. CoTaskMemFree accepts null, so
  // a call that returned no data needs no special case.
  CoTaskMemFree(data);
  return r;
}

// Reads four bytes at offset at, lowest byte first: 10 27 00 00 gives 0x2710, which is 10000.
// Bytes beyond the end count as zero, so callers check the size where a missing field must not
// look like 0. The cast to unsigned char keeps a byte such as 0x80 from being sign-extended into
// the higher bits.
std::uint32_t U32(const std::string& d, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4 && at + i < d.size(); ++i) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(d[at + i])) << (8 * i);
  return v;
}

const char* TypeName(int type) {
  switch (type) {
    case gate::kControllerTerminal:
    case gate::kControllerTerminal2: return "terminal program";
    case gate::kControllerBootCode: return "boot code";
    case gate::kControllerWindows: return "Windows program";
    default: return "unknown";
  }
}

// A code as "0x21000002 CommandFailed_PortInvalid".
std::string CodeText(HRESULT hr) {
  struct Named {
    HRESULT code;
    const char* name;
  };
  static const Named names[] = {
      {gate::CommandFailed_PortInUse, "CommandFailed_PortInUse"},
      {gate::CommandFailed_PortInvalid, "CommandFailed_PortInvalid"},
      {gate::CommandFailed_PortOpen, "CommandFailed_PortOpen"},
      {gate::CommandFailed_DriverInit, "CommandFailed_DriverInit"},
      {gate::CommandFailed_ResourcesLow, "CommandFailed_ResourcesLow"},
      {gate::CommandFailed_DriverBusy, "CommandFailed_DriverBusy"},
      {gate::CommandFailed_LinkDown, "CommandFailed_LinkDown"},
      {gate::CommandFailed_NoConnection, "CommandFailed_NoConnection"},
      {gate::CommandFailed_RequestPending, "CommandFailed_RequestPending"},
      {gate::CommandFailed_NothingToAnswer, "CommandFailed_NothingToAnswer"},
      {gate::CommandFailed_Rejected, "CommandFailed_Rejected"},
      {gate::CommandFailed_Busy, "CommandFailed_Busy"},
      {gate::CommandFailed_Refused, "CommandFailed_Refused"},
      {gate::CommandFailed_LinkBusy, "CommandFailed_LinkBusy"},
      {gate::CommandFailed_ClientNotRegistered, "CommandFailed_ClientNotRegistered"},
      {gate::CommandFailed_BadParameter, "CommandFailed_BadParameter"},
      {gate::CommandFailed_Timeout, "CommandFailed_Timeout"},
      {gate::CommandFailed_BadReceiver, "CommandFailed_BadReceiver"},
      {gate::CommandFailed_UnknownCommand, "CommandFailed_UnknownCommand"},
      {gate::CommandFailed_Other, "CommandFailed_Other"},
      {E_FAIL, "E_FAIL"},
      {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
      {REGDB_E_CLASSNOTREG, "REGDB_E_CLASSNOTREG"},
      {CO_E_SERVER_EXEC_FAILURE, "CO_E_SERVER_EXEC_FAILURE"},
      {RPC_E_DISCONNECTED, "RPC_E_DISCONNECTED"},
      {RPC_E_TIMEOUT, "RPC_E_TIMEOUT"},
  };
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(hr));
  // A code that is not in the table is returned as its hexadecimal number alone.
  for (const auto& n : names)
    if (n.code == hr) return std::string(text) + " " + n.name;
  return text;
}

int Usage() {
  std::fprintf(stderr, "usage: kvoprobe [-p PORT] [-w SECONDS]\n  PORT: 1 to 255\n");
  return 2;
}

// A whole decimal number within [low, high].
bool Number(const char* text, long low, long high, long* out) {
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an older error would
  // otherwise reject a good number.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // end == text means no digits were found, and a character left at end rejects input such as
  // "5x". On failure *out keeps its previous value.
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  long port = 1;
  long seconds = 10;
  for (int i = 1; i < argc; ++i) {
    // An option given last, without its value, fails the i + 1 test and ends in Usage. The ++i
    // below consumes the value, so the loop does not read it as an option.
    if (std::strcmp(argv[i], "-p") == 0 && i + 1 < argc) {
      if (!Number(argv[++i], 1, 255, &port)) return Usage();
    } else if (std::strcmp(argv[i], "-w") == 0 && i + 1 < argc) {
      // Zero is allowed: the link state is then asked once, without waiting.
      if (!Number(argv[++i], 0, 3600, &seconds)) return Usage();
    } else {
      return Usage();
    }
  }
  std::printf("port: COM%d\n", static_cast<int>(port));

  ComPtr<IKVOPool> pool;
  // CLSCTX_LOCAL_SERVER asks for a server in a process of its own, which is what lets several
  // clients share one port.
  HRESULT hr = kvo::com::CreateInstance(gate::CLSID_KVOPool, &pool, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) {
    std::printf("kvogate: not reached (%s)\n", CodeText(hr).c_str());
    return 2;
  }
  ComPtr<IKVO> kvo;
  hr = pool->GetKVOInterface(static_cast<LONG>(port), 0, kvo.ReleaseAndGetAddressOf());
  // Compared with S_OK rather than tested with FAILED, because codes such as 0x21000002 have the
  // top bit clear and FAILED would take them for success.
  if (hr != S_OK) {
    std::printf("port: not opened (%s)\n", CodeText(hr).c_str());
    return 2;
  }
  // The callback stays in scope until main returns, so it outlives the registration that
  // Client_Remove ends.
  auto callback = kvo::com::MakeObject<Quiet>();
  LONG client = 0, connected = 0;
  hr = kvo->Client_AddEx(callback.Get(), &client, &connected);
  if (hr != S_OK) {
    std::printf("client: not added (%s)\n", CodeText(hr).c_str());
    return 2;
  }

  // Asked once before the loop, so a link that is already up is reported without delay.
  Reply status = Ask(kvo.Get(), client, gate::CONNECT_STATUS);
  // The steady clock keeps the wait at its length even when the system time is changed.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (status.result != gate::LINK_UP && std::chrono::steady_clock::now() < deadline) {
    // The pause limits the polling: the default 10 seconds give at most about 100 further
    // requests.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    status = Ask(kvo.Get(), client, gate::CONNECT_STATUS);
  }
  const bool up = status.result == gate::LINK_UP;
  std::printf("link: %s\n", up ? "up" : "down");
  // The type and size are checked first because b[0] to b[5] are read directly, without the bounds
  // check that U32 has.
  if (up && status.type == gate::kDataControllerInfo && status.data.size() >= 6) {
    const auto* b = reinterpret_cast<const unsigned char*>(status.data.data());
    std::printf("controller type: %d (%s)\n", b[0], TypeName(b[0]));
    std::printf("controller version: %d.%d.%d.%d\n", b[1], b[2], b[3], b[4]);
    std::printf("controller extra byte: %d\n", b[5]);
  }
  // Asked even when the link is down; a refusal just leaves the line out.
  const Reply address = Ask(kvo.Get(), client, gate::GET_OWN_ADDRESS);
  if (address.hr == S_OK) std::printf("own address: %u\n", U32(address.data, 0));
  const Reply stats = Ask(kvo.Get(), client, gate::GET_STATISTICS);
  // 72 bytes are 18 fields of four bytes. Field n starts at n * 4, so the bit rate, field 14, is
  // read from bytes 56 to 59.
  if (stats.hr == S_OK && stats.data.size() >= 72) {
    std::printf("bit rate: %u\n", U32(stats.data, 14 * 4));
    std::printf("link ups: %u, retransmissions: %u, frames given up: %u, checksum errors: %u\n",
                U32(stats.data, 2 * 4), U32(stats.data, 3 * 4), U32(stats.data, 4 * 4), U32(stats.data, 13 * 4));
  }
  // Comes after the last Ask, since each request needs the client number to be registered.
  kvo->Client_Remove(client);
  return up ? 0 : 1;
}
