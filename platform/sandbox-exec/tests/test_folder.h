#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace sarvik::sandbox_exec::testing {

// A fresh folder under /tmp, canonical, removed with everything in it at the end.
class TestFolder {
 public:
  TestFolder() {
    std::string pattern = "/tmp/sandbox-exec-test-XXXXXX";
    char* made = mkdtemp(pattern.data());
    path_ = std::filesystem::canonical(made ? made : "/tmp");
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(std::string_view name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The text as a regex literal: every character that means something in a pattern escaped.
inline std::string regex_escape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (std::string_view("#$&()*+-.?[\\]^{|}~").find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace sarvik::sandbox_exec::testing
