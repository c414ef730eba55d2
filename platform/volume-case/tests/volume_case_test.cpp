#include "sarvik/volume_case/volume_case.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace sarvik::volume_case {
namespace {

TEST(VolumeCaseProbe, OrdinaryFolderIsCaseSensitive) {
  // The build machine's temporary folder sits on a case-sensitive file system.
  auto tmp = std::filesystem::temp_directory_path().string();
  CaseAnswer a = real_probe().case_sensitive(tmp);
  EXPECT_EQ(a.value, 1);
  EXPECT_EQ(a.error, 0);
}

TEST(VolumeCaseProbe, MissingPathReportsNotFound) {
  CaseAnswer a = real_probe().case_sensitive("/definitely/not/here/x");
  EXPECT_EQ(a.value, -1);
  EXPECT_EQ(a.error, ENOENT);
}

}  // namespace
}  // namespace sarvik::volume_case
