// A host for tests: it keeps the console's text and hands each trace record to the test.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "pc/host.h"

class TestHost : public pc::NullHost {
 public:
  std::string text;  // what the program wrote to the console
  std::function<void(const pc::TraceRecord&)> onTrace;

  void console(std::string_view t) override { text += t; }
  void trace(const pc::TraceRecord& record, pc::Time) override {
    if (onTrace) onTrace(record);
  }
};
