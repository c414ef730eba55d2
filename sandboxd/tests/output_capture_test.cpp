/*
 * Checks OutputTail, which passes each pushed chunk to an optional live callback and keeps only a
 * bounded tail of the text. The limit is one mebibyte unless the constructor is given one.
 * close_and_take returns that tail, prefixed by a notice counting the dropped bytes when anything
 * was dropped. After that call, pushes return false and emit nothing.
 */
#include "main/output_capture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sarvik::sandboxd {
namespace {

constexpr uint64_t kMiB = 1024 * 1024;

TEST(OutputTail, KeepsTheLastMebibyteWithANoticeOfWhatWasDropped) {
  OutputTail tail;
  std::string all;
  std::vector<std::string> live;
  const std::function<void(std::string_view)> emit = [&](std::string_view t) { live.emplace_back(t); };
  for (int i = 0; all.size() < 3 * kMiB; ++i) {
    // Each chunk is its counter, 8000 copies of a rotating letter and a newline, so a cut in the
    // wrong place shows up in the comparison; the loop stops once three mebibytes are in.
    std::string chunk = std::to_string(i) + std::string(8000, 'a' + i % 26) + "\n";
    all += chunk;
    ASSERT_TRUE(tail.push(chunk, emit));
  }
  std::string streamed;
  for (const auto& t : live) streamed += t;
  EXPECT_EQ(streamed, all);  // live events carry every chunk, not only what stays

  const std::string result = tail.close_and_take();
  // All bytes are ASCII, so the kept part is exactly the last kMiB bytes, with no shift to a
  // character boundary.
  const uint64_t dropped = all.size() - kMiB;
  const std::string notice = "[... " + std::to_string(dropped) + " bytes of earlier output omitted ...]\n";
  EXPECT_EQ(result, notice + all.substr(dropped));
}

TEST(OutputTail, ExactlyTheLimitDropsNothing) {
  OutputTail tail;
  const std::string text(kMiB, 'x');
  tail.push(text, nullptr);
  EXPECT_EQ(tail.close_and_take(), text);
}

TEST(OutputTail, TrimsForwardToACharacterBoundary) {
  OutputTail tail(4);
  // 2 + 3 + 2 bytes: a cut after byte 3 falls inside the euro sign and moves forward.
  tail.push("ab\xE2\x82\xAC" "cd", nullptr);
  // Moving the cut forward drops 5 bytes and keeps only 2, below the limit of 4.
  EXPECT_EQ(tail.close_and_take(), "[... 5 bytes of earlier output omitted ...]\ncd");
}

TEST(OutputTail, NothingAfterCloseAndEmptyTextsAreNotEvents) {
  OutputTail tail;
  int events = 0;
  const std::function<void(std::string_view)> emit = [&](std::string_view) { ++events; };
  EXPECT_TRUE(tail.push("", emit));
  EXPECT_EQ(events, 0);
  EXPECT_TRUE(tail.push("a", emit));
  EXPECT_EQ(tail.close_and_take(), "a");
  EXPECT_FALSE(tail.push("late", emit));
  EXPECT_EQ(events, 1);
  EXPECT_EQ(tail.close_and_take(), "");
}

TEST(OutputTail, EmptyStreamGivesEmptyText) {
  OutputTail tail;
  EXPECT_EQ(tail.close_and_take(), "");
}

}  // namespace
}  // namespace sarvik::sandboxd
