#pragma once
// kvolink's status object as the communication set-up command meets it,
// offered by the test process under the real class identifier: it records
// what it is asked and answers what the test sets.

#include <string>
#include <vector>

#include "kvo/com/Activation.h"
#include "kvo/com/Object.h"
#include "kvo/interfaces/KvoLink.h"

namespace kvo::ctrltest {

class FakeStatus final : public kvo::com::ComObject<IKVOStatus, IKVOInfo> {
 public:
  // --- answers ---
  HRESULT initializeResult = S_OK;
  HRESULT versionResult = S_OK;
  T_KVO_ControllerVersion version{3, {2, 3, 1, 0}};
  HRESULT rtcResult = S_OK;
  DATE rtc = 0;
  HRESULT setRtcResult = S_OK;
  HRESULT calibrationResult = S_OK;
  LONG upper = 100, lower = -100, current = 0;
  HRESULT setCalibrationResult = S_OK;
  HRESULT clearAllResult = S_OK;
  HRESULT errorLogResult = S_OK;
  HRESULT clearErrorLogResult = S_OK;
  std::vector<LONG> errorLog;

  // --- what was asked ---
  // "init <port>", "uninit", "rtc", "setrtc", "cal", "setcal <value>",
  // "clearall", "clearlog", "log <size>", in order.
  std::vector<std::string> calls;
  std::vector<DATE> rtcSet;
  IKVOStatusCallback* callback = nullptr;

  HRESULT Initialize(LONG port, IKVOStatusCallback* cb) override {
    calls.push_back("init " + std::to_string(port));
    callback = cb;
    return initializeResult;
  }
  HRESULT Uninitialize() override {
    calls.emplace_back("uninit");
    callback = nullptr;
    return S_OK;
  }
  HRESULT GetRTC(DATE* date) override {
    calls.emplace_back("rtc");
    if (SUCCEEDED(rtcResult)) *date = rtc;
    return rtcResult;
  }
  HRESULT SetRTC(DATE date) override {
    calls.emplace_back("setrtc");
    rtcSet.push_back(date);
    return setRtcResult;
  }
  HRESULT GetRTCCalibration(LONG* u, LONG* l, LONG* c) override {
    calls.emplace_back("cal");
    if (SUCCEEDED(calibrationResult)) *u = upper, *l = lower, *c = current;
    return calibrationResult;
  }
  HRESULT SetRTCCalibration(LONG value) override {
    calls.push_back("setcal " + std::to_string(value));
    return setCalibrationResult;
  }
  HRESULT ClearAll() override {
    calls.emplace_back("clearall");
    return clearAllResult;
  }
  HRESULT ClearErrorLog() override {
    calls.emplace_back("clearlog");
    return clearErrorLogResult;
  }
  HRESULT GetErrorLog(LONG* size, LONG* log) override {
    calls.push_back("log " + std::to_string(*size));
    if (FAILED(errorLogResult)) return errorLogResult;
    const LONG n = std::min<LONG>(*size, static_cast<LONG>(errorLog.size()));
    for (LONG i = 0; i < n; ++i) log[i] = errorLog[i];
    *size = n;
    return S_OK;
  }
  HRESULT GetKVOVersion(T_KVO_ControllerVersion* v) override {
    if (SUCCEEDED(versionResult)) *v = version;
    return versionResult;
  }
  HRESULT GetProjectId(LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetProjectInfo(BSTR*) override { return E_NOTIMPL; }

  // Drops the calls recorded so far.
  void Forget() { calls.clear(); }
};

// Offers one fake status object as kvolink's class while it lives.
class FakeStatusClass {
 public:
  explicit FakeStatusClass(FakeStatus* status);
  ~FakeStatusClass();
  FakeStatusClass(const FakeStatusClass&) = delete;
  FakeStatusClass& operator=(const FakeStatusClass&) = delete;

 private:
  DWORD cookie_ = 0;
};

}  // namespace kvo::ctrltest
