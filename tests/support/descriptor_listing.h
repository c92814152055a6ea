#pragma once
// Reading what `ls -l /proc/self/fd` printed in a command: the descriptors it had
// open besides its standard input, output and error and the listing's own folder.
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tidemote::testing {

// Each such descriptor's line, as `ls` wrote it.
inline std::vector<std::string> foreign_descriptors(const std::string& listing) {
  static const std::regex entry(R"(\s(\d+) -> (.*)$)");
  static const std::regex own_folder(R"(/proc/\d+/fd)");
  std::vector<std::string> foreign;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) {
    std::smatch found;
    if (!std::regex_search(line, found, entry)) continue;
    const std::string number = found[1];
    if (number == "0" || number == "1" || number == "2") continue;
    if (std::regex_match(found[2].str(), own_folder)) continue;
    foreign.push_back(line);
  }
  return foreign;
}

// How many descriptors the listing shows in all.
inline std::size_t listed_descriptors(const std::string& listing) {
  static const std::regex entry(R"(\s\d+ -> )");
  std::size_t count = 0;
  std::istringstream lines(listing);
  std::string line;
  while (std::getline(lines, line)) count += std::regex_search(line, entry) ? 1 : 0;
  return count;
}

}  // namespace tidemote::testing
