// kestuvan-scenario SCRIPT: the whole program on scripted substitute devices;
// the transcript goes to standard output.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>

#include "app/scenario/scenario.h"
#include "app/scenario/script.h"

namespace {

constexpr int BAD_SCRIPT = 2;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: kestuvan-scenario SCRIPT (a file, or - for standard input)\n";
    return BAD_SCRIPT;
  }
  const std::string path = argv[1];
  std::string text;
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    if (std::cin.bad()) {
      std::cerr << "kestuvan-scenario: cannot read the script from standard input\n";
      return BAD_SCRIPT;
    }
  } else {
    std::error_code error;
    std::ifstream file(path, std::ios::binary);
    if (!file || std::filesystem::is_directory(path, error)) {
      std::cerr << "kestuvan-scenario: cannot open " << path << "\n";
      return BAD_SCRIPT;
    }
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) {
      std::cerr << "kestuvan-scenario: cannot read " << path << "\n";
      return BAD_SCRIPT;
    }
    text = std::move(content).str();
  }
  kestuvan::ScriptParse parse = kestuvan::parse_script(text);
  if (parse.error) {
    std::cerr << "kestuvan-scenario: " << (path == "-" ? "standard input" : path) << " line "
              << parse.error->line << ": " << parse.error->message << "\n";
    return BAD_SCRIPT;
  }
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
  kestuvan::run_scenario(std::move(parse.script), stdout);
}
