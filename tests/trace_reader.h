// The trace as the tests read it back: each event a flat map of field to its text as written.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

// The trace's events as flat maps of field to its text as written.
using Event = std::map<std::string, std::string>;

inline std::vector<Event> ReadTrace(const std::filesystem::path& p) {
  std::vector<Event> events;
  std::ifstream f(p);
  for (std::string line; std::getline(f, line);) {
    EXPECT_EQ(line.front(), '{');
    EXPECT_EQ(line.back(), '}');
    Event e;
    std::size_t at = 1;
    while (at < line.size() - 1) {
      std::size_t keyEnd = line.find("\":", at + 1);
      std::string key = line.substr(at + 1, keyEnd - at - 1);
      std::size_t valueEnd = line.find_first_of(",}", keyEnd + 2);
      std::string value = line.substr(keyEnd + 2, valueEnd - keyEnd - 2);
      if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
      e[key] = value;
      at = valueEnd + 1;
    }
    events.push_back(e);
  }
  return events;
}

