/*
 * Table-driven tests pin the outcome of is_likely_sandbox_denied for each combination of sandbox
 * type, exit code and output text. A separate test covers
 * is_likely_executor_managed_sandbox_denied. The rows show which exit codes settle the answer on
 * their own, which sandbox types never report a denial, and that phrases are found in stdout,
 * stderr or aggregated output without regard to ASCII case.
 */
#include "sarvik/sandboxing/denial.h"

#include <gtest/gtest.h>

#include <string_view>

namespace sarvik::sandboxing {
namespace {

// Holds one row of the table: the inputs to the heuristic and the boolean it must return.
struct Case {
  std::string_view label;
  SandboxType type;
  int32_t exit_code;
  std::string_view stdout_text;
  std::string_view stderr_text;
  bool want;
};

// Read together, the rows set these rules: exit 0 and SandboxType::None are never denials; 126
// counts only with a denial phrase; 127 and 2 count only if a phrase appears; 140 counts under
// LinuxSandbox but not Seatbelt; a negative exit code still counts when a phrase is present. The
// dotted-capital-I row expects false, so matching folds only plain ASCII letters.
const Case kCases[] = {
    {"exit 0 is never a denial", SandboxType::MacosSeatbelt, 0, "", "Operation not permitted",
     false},
    {"no sandbox is never a denial", SandboxType::None, 1, "", "Permission denied", false},
    {"no sandbox, exit 140", SandboxType::None, 140, "", "", false},
    {"case is ignored", SandboxType::MacosSeatbelt, 1, "", "touch: x: Operation Not Permitted",
     true},
    {"read-only file system", SandboxType::MacosSeatbelt, 1, "",
     "touch: cannot touch 'a': Read-only file system", true},
    {"phrase on stdout", SandboxType::MacosSeatbelt, 1, "write failed: permission denied", "",
     true},
    {"the bare word sandbox counts", SandboxType::MacosSeatbelt, 3, "my sandbox test failed", "",
     true},
    {"full Unicode lower-casing", SandboxType::MacosSeatbelt, 1, "", "PERMİSSİON DENIED", false},
    {"landlock", SandboxType::LinuxSandbox, 1, "", "Landlock restrictions", true},
    {"126 with a phrase", SandboxType::MacosSeatbelt, 126, "", "bash: ./x: Permission denied",
     true},
    {"126 without a phrase", SandboxType::MacosSeatbelt, 126, "", "cannot execute", false},
    {"127 not found", SandboxType::MacosSeatbelt, 127, "", "command not found", false},
    {"2 usage error", SandboxType::LinuxSandbox, 2, "", "usage", false},
    {"140 under the Linux sandbox", SandboxType::LinuxSandbox, 140, "", "", true},
    {"140 under Seatbelt", SandboxType::MacosSeatbelt, 140, "", "", false},
    {"plain failure", SandboxType::MacosSeatbelt, 1, "3 tests failed", "", false},
    {"negative exit code", SandboxType::Passthrough, -1, "", "seccomp filter", true},
};

TEST(DenialTest, Heuristic) {
  for (const Case& c : kCases) {
    // Tags any failure with the row's label, since every row runs inside one test.
    SCOPED_TRACE(c.label);
    // The fourth field is the aggregated output; it is left empty so each row tests only stdout
    // and stderr.
    ExecToolCallOutput output{c.exit_code, std::string(c.stdout_text),
                              std::string(c.stderr_text), ""};
    EXPECT_EQ(is_likely_sandbox_denied(c.type, output), c.want);
  }
}

TEST(DenialTest, AggregatedOutputCountsToo) {
  // The phrase appears only in the aggregated output, with mixed case, and exit code 1.
  ExecToolCallOutput output{1, "", "", "mkdir: Failed To Write File"};
  EXPECT_TRUE(is_likely_sandbox_denied(SandboxType::MacosSeatbelt, output));
  EXPECT_TRUE(is_likely_executor_managed_sandbox_denied(output));
  // With the same text, exit 0 alone flips the executor-managed check to false.
  output.exit_code = 0;
  EXPECT_FALSE(is_likely_executor_managed_sandbox_denied(output));
}

TEST(DenialTest, InvalidUtf8DoesNotHidePhrase) {
  // The two leading bytes are not valid UTF-8; the phrase after them must still be found.
  ExecToolCallOutput output{1, "", std::string("\xff\xfe: Permission denied"), ""};
  EXPECT_TRUE(is_likely_sandbox_denied(SandboxType::MacosSeatbelt, output));
}

}  // namespace
}  // namespace sarvik::sandboxing
