/*
 * Unit tests for lexical normalization, absolutizing and home expansion, and for the per-thread
 * base and home slots of AbsolutePathBufGuard. They also cover AbsolutePathBuf ordering and path
 * helpers, JSON reading and writing, and Windows device-path rewriting. Tests that need a current
 * folder or home folder set them on a FakeFileSystem.
 */
#include "sarvik/absolute_path/absolute_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <unordered_set>
#include <vector>

#include "sarvik/absolute_path/fake_file_system.h"

namespace sarvik::absolute_path {
namespace {

// Shorthand for text already known to be absolute. The result is dereferenced without a check, so
// only absolute texts may be passed.
AbsolutePathBuf abs(std::string_view p) { return *AbsolutePathBuf::from_absolute_path_checked(p); }

TEST(NormalizePath, Lexical) {
  struct Case { std::string_view in, want; };
  // A ".." above the root vanishes, and a relative path loses the leading ".." names it cannot
  // cancel; for example "a/../../b" folds to "b".
  const Case kCases[] = {
      {"/a/./b/../c", "/a/c"},
      {"/../../x", "/x"},
      {"//a//b/", "/a/b"},
      {"/", "/"},
      {"/..", "/"},
      {"a/..", "."},
      {"./.", "."},
      {"../x", "x"},  // a relative path loses leading ".."
      {"a/../../b", "b"},
      {"", "."},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_path(c.in), c.want);
  }
}

TEST(Absolutize, JoinsOntoBase) {
  struct Case { std::string_view path, base, want; };
  // "/ignored" shows that an absolute path skips the base. "/a/b/" shows that a trailing slash on
  // the base is not doubled.
  const Case kCases[] = {
      {"../y", "/a/b", "/a/y"},
      {"/x/./y", "/ignored", "/x/y"},
      {"c", "/a/b/", "/a/b/c"},
      {"c", "rel/base", "rel/base/c"},  // a relative base gives a relative result
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(absolutize_from(c.path, c.base), c.want);
  }
}

TEST(Absolutize, RelativePathNeedsCurrentFolder) {
  FakeFileSystem fs;
  // With no current folder, absolute inputs still succeed, while relative ones fail with NotFound
  // from current_dir.
  fs.set_current_dir(std::nullopt);
  EXPECT_EQ(absolutize("/a/../b", fs), "/b");  // absolute paths never read it
  auto r = absolutize("a", fs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::NotFound);
  EXPECT_FALSE(AbsolutePathBuf::from_absolute_path("a", fs));
}

TEST(FromAbsolutePath, ResolvesAgainstCurrentFolder) {
  FakeFileSystem fs;
  fs.set_current_dir("/w");
  fs.set_user_home("/home/u");
  struct Case { std::string_view in, want; };
  // "~x" is not expanded, because only "~" alone or followed by "/" is. It therefore joins the
  // current folder. from_absolute_path and try_from must agree on every case.
  const Case kCases[] = {
      {"/a/./b/../c", "/a/c"}, {"a/b", "/w/a/b"}, {"~x", "/w/~x"},
      {"~/x", "/home/u/x"},    {"~", "/home/u"},  {"/", "/"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(AbsolutePathBuf::from_absolute_path(c.in, fs)->str(), c.want);
    EXPECT_EQ(AbsolutePathBuf::try_from(std::string(c.in), fs)->str(), c.want);
  }
}

TEST(MaybeExpandHomeDirectory, Cases) {
  FakeFileSystem fs;
  fs.set_user_home("/home/u");
  struct Case { std::string_view in, want; };
  // Expansion keeps a trailing slash, so "~/" gives "/home/u/", but folds repeated slashes after
  // the tilde. A named user, a tilde later in the path and non-UTF-8 input are all returned
  // unchanged.
  const Case kCases[] = {
      {"~", "/home/u"},
      {"~/", "/home/u/"},
      {"~//x", "/home/u/x"},
      {"~/a/b", "/home/u/a/b"},
      {"~user/x", "~user/x"},
      {"x/~", "x/~"},
      {"", ""},
      {"~/\xff", "~/\xff"},  // not UTF-8: left alone
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(AbsolutePathBuf::maybe_expand_home_directory(c.in, fs), c.want);
  }

  // With no home folder set, the text stays exactly as given.
  FakeFileSystem homeless;
  for (std::string_view p : {"~", "~/x", "~//x"}) {
    EXPECT_EQ(AbsolutePathBuf::maybe_expand_home_directory(p, homeless), p);
  }
  // Unexpanded, "~/x" is a relative name.
  EXPECT_EQ(AbsolutePathBuf::from_absolute_path("~/x", homeless)->str(), "/~/x");
}

TEST(MaybeExpandHomeDirectory, ThreadSlotOverridesUserHome) {
  FakeFileSystem fs;
  fs.set_user_home("/home/u");
  {
    // The guard's second argument fills this thread's home slot, which takes precedence over
    // fs.user_home() until the guard goes out of scope.
    AbsolutePathBufGuard guard(std::nullopt, abs("/override"));
    EXPECT_EQ(AbsolutePathBuf::maybe_expand_home_directory("~/x", fs), "/override/x");
    // Another thread starts with empty slots.
    std::string seen;
    // The thread is joined before the check, so seen is written before it is read.
    std::thread([&] { seen = AbsolutePathBuf::maybe_expand_home_directory("~/x", fs); }).join();
    EXPECT_EQ(seen, "/home/u/x");
  }
  EXPECT_EQ(AbsolutePathBuf::maybe_expand_home_directory("~/x", fs), "/home/u/x");
}

TEST(FromAbsolutePathChecked, RefusesRelative) {
  FakeFileSystem fs;
  fs.set_user_home("/home/u");
  // Clearing the current folder means any read of it would fail the call instead of resolving "x".
  fs.set_current_dir(std::nullopt);  // must not be read
  auto r = AbsolutePathBuf::from_absolute_path_checked("x", fs);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, IoErrorKind::InvalidInput);
  // The message quotes the input as it was given.
  EXPECT_EQ(r.error().message, "path is not absolute: x");
  EXPECT_EQ(AbsolutePathBuf::from_absolute_path_checked("~/x", fs)->str(), "/home/u/x");
  EXPECT_EQ(AbsolutePathBuf::from_absolute_path_checked("/a//b/..", fs)->str(), "/a");

  FakeFileSystem homeless;
  // An unexpanded "~/x" is relative, so the checked form refuses it.
  EXPECT_EQ(AbsolutePathBuf::from_absolute_path_checked("~/x", homeless).error().message,
            "path is not absolute: ~/x");
}

TEST(ResolvePathAgainstBase, Cases) {
  FakeFileSystem fs;
  fs.set_user_home("/home/u");
  // The base is used only for relative input. Absolute and "~/" inputs ignore it.
  EXPECT_EQ(AbsolutePathBuf::resolve_path_against_base("../y", "/a/b", fs).str(), "/a/y");
  EXPECT_EQ(AbsolutePathBuf::resolve_path_against_base("/z", "/a/b", fs).str(), "/z");
  EXPECT_EQ(AbsolutePathBuf::resolve_path_against_base("~/y", "/a/b", fs).str(), "/home/u/y");
}

TEST(AbsolutePathBuf, ComparesComponentWise) {
  // Sorting compares name by name, so "/a/b" comes before "/a-b" even though '-' sorts below '/'
  // byte by byte.
  std::vector<AbsolutePathBuf> paths = {abs("/a-b"), abs("/a/b"), abs("/a"), abs("/"), abs("/b")};
  std::sort(paths.begin(), paths.end());
  std::vector<std::string> got;
  for (const auto& p : paths) got.push_back(p.str());
  EXPECT_EQ(got, (std::vector<std::string>{"/", "/a", "/a/b", "/a-b", "/b"}));

  // Equality and hashing use the normalized form, so different spellings of one path count once.
  EXPECT_EQ(abs("/a//b/"), abs("/a/b"));
  std::unordered_set<AbsolutePathBuf> set = {abs("/a/b"), abs("/a/./b")};
  EXPECT_EQ(set.size(), 1u);
}

TEST(AbsolutePathBuf, PathOperations) {
  EXPECT_TRUE(abs("/a/b").starts_with(abs("/a")));
  EXPECT_TRUE(abs("/a/b").starts_with(abs("/a/b")));
  EXPECT_TRUE(abs("/a/b").starts_with(abs("/")));
  // starts_with matches whole names, so "/a/bc" is not under "/a/b".
  EXPECT_FALSE(abs("/a/bc").starts_with(abs("/a/b")));
  EXPECT_FALSE(abs("/a").starts_with(abs("/a/b")));

  EXPECT_EQ(abs("/a/b").parent(), abs("/a"));
  EXPECT_EQ(abs("/a").parent(), abs("/"));
  // The root has no parent and no file name.
  EXPECT_EQ(abs("/").parent(), std::nullopt);
  EXPECT_EQ(abs("/a/b").file_name(), "b");
  EXPECT_EQ(abs("/").file_name(), std::nullopt);
  EXPECT_EQ(abs("/a").join("b/../c").str(), "/a/c");
  // Joining an absolute path replaces the base entirely.
  EXPECT_EQ(abs("/a").join("/x").str(), "/x");
}

TEST(AbsolutePathBuf, NonUtf8Bytes) {
  // The literal is split so the hex escape cannot swallow the following "b" as another hex digit.
  AbsolutePathBuf p = abs("/a/\xff" "b");
  EXPECT_EQ(p.str(), "/a/\xff" "b");
  // to_string_lossy replaces each invalid byte with U+FFFD, which is encoded as EF BF BD.
  EXPECT_EQ(p.to_string_lossy(), "/a/\xEF\xBF\xBD" "b");
  auto written = to_json(p);
  // Writing JSON refuses non-UTF-8 paths rather than altering them.
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "path contains invalid UTF-8 characters");
  EXPECT_EQ(to_json(abs("/a/b")), json::Value("/a/b"));
}

TEST(Json, ReadsAbsoluteTexts) {
  // Reading JSON normalizes absolute texts, just as the constructors do.
  EXPECT_EQ(from_json(json::Value("/a/../b"))->str(), "/b");
  EXPECT_EQ(from_json_text("/a//b/")->str(), "/a/b");
}

TEST(Json, ListsInParsedDocuments) {
  auto doc = json::parse(R"(["/a/../b", "/c//d/"])");
  ASSERT_TRUE(doc);
  std::vector<std::string> got;
  for (const auto& v : *doc->as_array()) got.push_back(from_json(v)->str());
  EXPECT_EQ(got, (std::vector<std::string>{"/b", "/c/d"}));
  // A relative text fails when no base slot is set on this thread.
  EXPECT_EQ(from_json(json::parse(R"("rel")").value()).error(),
            "AbsolutePathBuf deserialized without a base path");
}

TEST(Json, RelativeNeedsBase) {
  // Without a guard, the "~" forms and the empty text fail just like any other relative text.
  for (std::string_view text : {"a/b", "~/x", "~", ""}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(from_json(json::Value(text)).error(), "AbsolutePathBuf deserialized without a base path");
    EXPECT_EQ(from_json_text(text).error(), "AbsolutePathBuf deserialized without a base path");
  }
}

TEST(Json, BaseSlotResolvesRelative) {
  // The first argument is the base for relative texts, and the second is the home folder for "~"
  // texts.
  AbsolutePathBufGuard guard(abs("/base/dir"), abs("/h"));
  // deserialization_base returns the slot even when the input is absolute.
  EXPECT_EQ(AbsolutePathBufGuard::deserialization_base("/abs").value(), abs("/base/dir"));
  EXPECT_EQ(from_json_text("x/../y")->str(), "/base/dir/y");
  EXPECT_EQ(from_json_text("~/y")->str(), "/h/y");
  EXPECT_EQ(from_json_text("/abs")->str(), "/abs");
}

TEST(Json, GuardRestoresPreviousSlots) {
  // Slots start out empty on this thread.
  EXPECT_EQ(AbsolutePathBufGuard::deserialization_base("/x").value(), std::nullopt);
  {
    AbsolutePathBufGuard outer(abs("/outer"), std::nullopt);
    {
      // Nested guards stack, and each one restores the slots it found when it ends.
      AbsolutePathBufGuard inner(abs("/inner"), std::nullopt);
      EXPECT_EQ(AbsolutePathBufGuard::deserialization_base("x").value(), abs("/inner"));
    }
    EXPECT_EQ(AbsolutePathBufGuard::deserialization_base("x").value(), abs("/outer"));
  }
  // Once every guard is gone, the base lookup reports NoBasePath and the home slot is empty.
  EXPECT_EQ(AbsolutePathBufGuard::deserialization_base("x").error(), BaseError::NoBasePath);
  EXPECT_EQ(AbsolutePathBufGuard::home_directory(), std::nullopt);
}

TEST(Json, OtherTypesAreTypeErrors) {
  // Null, bool, number, array and object each fail with an "invalid type: ..., expected a string"
  // message.
  const json::Value kValues[] = {json::Value(), json::Value(true), json::Value(5),
                                 json::Value(json::Array{}), json::Value(json::Object{})};
  for (const auto& v : kValues) {
    auto r = from_json(v);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with("invalid type: ")) << r.error();
    EXPECT_TRUE(r.error().ends_with(", expected a string")) << r.error();
  }
}

TEST(NormalizeWindowsDevicePath, Cases) {
  struct Case { std::string_view in; std::optional<std::string> want; };
  // Only a "\\?\" or "\\.\" prefix followed by "UNC\", or by a drive letter, a colon and a
  // separator of either kind, is rewritten. The UNC form keeps a leading "\\", and forward-slash
  // prefixes are not recognised.
  const Case kCases[] = {
      {R"(\\?\UNC\server\share\x)", R"(\\server\share\x)"},
      {R"(\\.\UNC\server\share\x)", R"(\\server\share\x)"},
      {R"(\\?\UNC\)", R"(\\)"},
      {R"(\\?\C:\x)", R"(C:\x)"},
      {R"(\\.\d:/x)", "d:/x"},
      {R"(\\.\C:)", std::nullopt},  // no separator after the colon
      {R"(\\.\pipe\name)", std::nullopt},
      {R"(\\.\1:\x)", std::nullopt},
      {R"(C:\x)", std::nullopt},
      {R"(\\?)", std::nullopt},
      {"", std::nullopt},
      {R"(//?/C:/x)", std::nullopt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(normalize_windows_device_path(c.in), c.want);
  }
}

}  // namespace
}  // namespace sarvik::absolute_path
