#pragma once
// The run protocol that every logic element follows: entering a run spends
// one step of the run-away counter and takes the simulator's checkpoint
// when the word asks for checkpoints; a word of 0 stops the run.

#include "kvo/com/ComPtr.h"
#include "kvo/server/Basic.h"
#include "kvo/server/Res.h"

namespace kvo::server::detail {

// Spends one step and takes the checkpoint (only with a simulator: an
// element that was never handed one runs without); false when the run
// must stop here.
inline bool EnterRun(CBasic& element, LONG* info, LONG* counter) {
  if (!CountStep(info, counter)) return false;
  if ((*info & elem::UpdateCheckpoints) != 0) {
    if (ISimulator* sim = element.Simulator()) sim->CheckPoint(element.Self(), nullptr, nullptr, info, counter);
  }
  return *info != 0;
}

// The logic of a neighbour, or null when it has none.
inline kvo::com::ComPtr<IMethod> MethodOf(IBasic* element) { return kvo::com::QueryAs<IMethod>(element); }

}  // namespace kvo::server::detail
