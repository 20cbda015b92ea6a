// The text the show writes to its console, as every front end takes it: kept whole, for a
// front end to show after the run, and passed on as it comes to a stream when one is given.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace host {

class ConsoleText {
 public:
  explicit ConsoleText(std::FILE* echo = nullptr) : echo_(echo) {}
  // Where the text goes from now on as it comes; nil: nowhere.
  void echoTo(std::FILE* echo) { echo_ = echo; }
  void write(std::string_view text);
  const std::string& text() const { return text_; }

 private:
  std::FILE* echo_;
  std::string text_;
};

}  // namespace host
