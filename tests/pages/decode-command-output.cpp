// Decodes standard input as the program decodes a console command's output and
// writes the text to standard output, so that page tests can hold it against a
// browser's TextDecoder.
#include <iostream>
#include <iterator>
#include <string>

#include "workspace/command_output_text.h"

int main() {
  std::ios::sync_with_stdio(false);
  const std::string bytes(std::istreambuf_iterator<char>(std::cin), {});
  std::cout << tidemote::workspace::decode_command_output(bytes);
  return std::cout ? 0 : 1;
}
