#pragma once
// The controller of the loader's tests against kvogate as a process: the
// emulator on a pseudo-terminal running its application, with its boot
// code answering once the loader switched it over.

#include "kvo/emulator/ControllerBootCode.h"
#include "kvo/emulator/ControllerEmulator.h"

namespace kvo::fwloader::test {

struct EmulatedBootController {
  EmulatedBootController() : emu(ApplicationRunning()) { bootCode.Attach(emu); }

  static kvo::emulator::EmulatorOptions ApplicationRunning() {
    kvo::emulator::EmulatorOptions o;
    o.controllerType = 3;
    return o;
  }

  kvo::emulator::ControllerEmulator emu;
  // Made after the emulator: its thread, which talks to the emulator, ends
  // before the emulator goes.
  kvo::emulator::ControllerBootCode bootCode;
};

}  // namespace kvo::fwloader::test
