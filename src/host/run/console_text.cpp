/*
 * Appends each text to the kept copy, then flushes it to the echo.
 */
#include "host/run/console_text.h"

namespace host {

void ConsoleText::write(std::string_view text) {
  text_ += text;
  if (!echo_) return;
  std::fwrite(text.data(), 1, text.size(), echo_);
  std::fflush(echo_);
}

}  // namespace host
