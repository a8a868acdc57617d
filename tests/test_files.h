#pragma once
// The files a test makes and reads: a temporary directory removed with everything in it, a
// file's whole text, and a log's rows, where a row cut short fails the test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace kestuvan::testing {

class TemporaryDirectory {
 public:
  explicit TemporaryDirectory(const char* prefix = "kestuvan") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    path = ::mkdtemp(pattern.data());
  }
  ~TemporaryDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;
  std::string file(const char* name) const { return (path / name).string(); }

  std::filesystem::path path;
};

inline std::string file_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The CRLF-ended rows of `text`; what follows the last CRLF is left out.
inline std::vector<std::string> crlf_rows(const std::string& text, std::size_t* rest = nullptr) {
  std::vector<std::string> rows;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find("\r\n", from)) != std::string::npos; from = end + 2) {
    rows.push_back(text.substr(from, end - from));
  }
  if (rest != nullptr) *rest = from;
  return rows;
}

// A log's rows; a row cut short at the end fails the test.
inline std::vector<std::string> whole_rows_of(const std::string& path) {
  const std::string all = file_text(path);
  std::size_t from = 0;
  std::vector<std::string> rows = crlf_rows(all, &from);
  EXPECT_EQ(from, all.size()) << path << " ends in a row cut short: " << all.substr(from);
  return rows;
}

}  // namespace kestuvan::testing
