/*
 * Recognises a PowerShell call that runs an inline script: argv[0] must be detected as PowerShell,
 * followed only by -NoLogo or -NoProfile (any case), then -c or -Command and the script. The
 * returned views point into argv, so argv must outlive them.
 */
#include "sarvik/shell_command/powershell.h"

#include "sarvik/shell_command/shell_detect.h"

namespace sarvik::shell_command {
namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> extract_powershell_command(
    std::span<const std::string> argv) {
  if (argv.size() < 3) return std::nullopt;
  if (detect_shell_type(argv[0]) != ShellKind::PowerShell) return std::nullopt;
  for (size_t i = 1; i + 1 < argv.size(); ++i) {
    const std::string option = ascii_lower(argv[i]);
    if (option == "-c" || option == "-command") return std::pair{std::string_view(argv[0]), std::string_view(argv[i + 1])};
    // Any other option, or a script with no option before it, ends the search with no match.
    if (option != "-nologo" && option != "-noprofile") return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace sarvik::shell_command
