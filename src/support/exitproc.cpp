// The exit-procedure chain: procedures registered at start-up run newest first at every
// kind of termination, and the process then ends with exit code 0.
#include "support/support.h"

void (*ExitProcWatch)(Procedure proc);

namespace {

ExitEntry* ExitList = nullptr;
Procedure SavedExitHandler = nullptr;

void RunExitProcs() {
  for (ExitEntry* e = ExitList; e; e = e->Next) {
    if (ExitProcWatch) ExitProcWatch(e->Proc);
    e->Proc();
  }
  SetExitHandler(SavedExitHandler);
  if (SavedExitHandler) SavedExitHandler();
  Halt(0);  // discards any pending run-time error
}

}  // namespace

void ExitUnitStart() {
  ExitList = nullptr;
  SavedExitHandler = GetExitHandler();
  SetExitHandler(RunExitProcs);
}

void AddExitProc(Procedure proc) {
  auto* e = static_cast<ExitEntry*>(GetMem(sizeof(ExitEntry)));
  e->Proc = proc;
  e->Next = ExitList;
  ExitList = e;
}
