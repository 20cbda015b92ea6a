// The program's reports (report/trace_record.h) as the machine and its hosts name them.
#pragma once

#include "report/trace_record.h"

namespace pc {

using report::TraceDraw;
using report::TraceExitProc;
using report::TraceFrame;
using report::TraceNote;
using report::TraceRecord;
using report::TraceRow;

}  // namespace pc
