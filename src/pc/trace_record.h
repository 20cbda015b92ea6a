// The program's reports (report/trace_record.h) as the machine and its hosts name them:
// pc::TraceFrame and the rest.
#pragma once

#include "report/trace_record.h"

namespace pc {
using namespace report;  // it holds nothing but the records
}  // namespace pc
