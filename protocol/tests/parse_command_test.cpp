/*
 * Checks how each ParsedCommand variant is written by to_json and json::write, that a path which
 * is not valid UTF-8 makes to_json fail, and how ReadCommand and ListFilesCommand compare their
 * paths.
 */
#include "sarvik/protocol/parse_command.h"

#include <gtest/gtest.h>

#include <vector>

namespace sarvik::protocol {
namespace {

TEST(ParsedCommandJson, EveryVariantWithNullsForAbsentMembers) {
  const std::vector<ParsedCommand> list{
      ReadCommand{"cat src/a.rs", "a.rs", "src/a.rs"},
      ListFilesCommand{"ls", std::nullopt},
      SearchCommand{"rg foo", "foo", std::nullopt},
      UnknownCommand{"git status"},
  };
  // Absent optional members are written as null, while UnknownCommand has no path key at all. Keys
  // come out in name order, so type is last in each object.
  auto value = to_json(list);
  ASSERT_TRUE(value);
  EXPECT_EQ(json::write(*value),
            R"([{"cmd":"cat src/a.rs","name":"a.rs","path":"src/a.rs","type":"read"},)"
            R"({"cmd":"ls","path":null,"type":"list_files"},)"
            R"({"cmd":"rg foo","path":null,"query":"foo","type":"search"},)"
            R"({"cmd":"git status","type":"unknown"}])");
}

TEST(ParsedCommandJson, PathThatIsNotUtf8Fails) {
  // The byte 0xFF never occurs in valid UTF-8, so conversion must fail rather than write the path.
  auto value = to_json(ParsedCommand{ReadCommand{"cat x", "x", "bad\xff"}});
  ASSERT_FALSE(value);
  EXPECT_EQ(message(value.error()), "path contains invalid UTF-8 characters");
}

TEST(ParsedCommand, ReadPathsCompareAsPaths) {
  // Repeated separators, a "." component and a trailing slash leave a ReadCommand path equal, but
  // a leading "./" or "/" does not, so comparison is not plain string equality.
  EXPECT_EQ((ReadCommand{"c", "b", "a//b"}), (ReadCommand{"c", "b", "a/b"}));
  EXPECT_EQ((ReadCommand{"c", "b", "a/./b/"}), (ReadCommand{"c", "b", "a/b"}));
  EXPECT_NE((ReadCommand{"c", "b", "./a"}), (ReadCommand{"c", "b", "a"}));
  EXPECT_NE((ReadCommand{"c", "b", "/a"}), (ReadCommand{"c", "b", "a"}));
  // Unlike a ReadCommand path, a trailing slash makes these ListFilesCommand paths differ.
  EXPECT_NE((ParsedCommand{ListFilesCommand{"ls", "a"}}), (ParsedCommand{ListFilesCommand{"ls", "a/"}}));
}

}  // namespace
}  // namespace sarvik::protocol
