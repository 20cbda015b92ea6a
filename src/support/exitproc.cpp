// The exit-procedure chain: procedures registered at start-up run newest first at every
// kind of termination, and the process then ends with exit code 0.
#include "support/support.h"

namespace {

ExitEntry* ExitList = nullptr;
Procedure SavedExitHandler = nullptr;

// The trace's names for the procedures, beside the list: its entries keep their layout.
struct ExitName {
  Procedure Proc;
  const char* Name;
};
ExitName ExitNames[8];
std::uint8_t ExitNameCount = 0;

const char* NameOf(Procedure proc) {
  for (std::uint8_t i = 0; i < ExitNameCount; ++i)
    if (ExitNames[i].Proc == proc) return ExitNames[i].Name;
  return "other";
}

void RunExitProcs() {
  for (ExitEntry* e = ExitList; e; e = e->Next) {
    TraceEvent(TraceExitProc{NameOf(e->Proc)});
    e->Proc();
  }
  SetExitHandler(SavedExitHandler);
  if (SavedExitHandler) SavedExitHandler();
  Halt(0);  // discards any pending run-time error
}

}  // namespace

void ExitUnitStart() {
  ExitList = nullptr;
  ExitNameCount = 0;
  SavedExitHandler = GetExitHandler();
  SetExitHandler(RunExitProcs);
}

void AddExitProc(Procedure proc, const char* name) {
  auto* e = static_cast<ExitEntry*>(GetMem(sizeof(ExitEntry)));
  if (ExitNameCount < 8) ExitNames[ExitNameCount++] = ExitName{proc, name};
  e->Proc = proc;
  e->Next = ExitList;
  ExitList = e;
}
