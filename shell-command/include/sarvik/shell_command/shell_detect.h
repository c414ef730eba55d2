#pragma once

#include <optional>
#include <string_view>

namespace sarvik::shell_command {

enum class ShellKind { Zsh, Bash, PowerShell, Sh, Cmd };

// Which shell a program path names: "/bin/zsh", "pwsh.exe", "bash.exe.bak". Names are
// compared exactly ("ZSH" and "zsh5" name nothing); only "/" separates components.
std::optional<ShellKind> detect_shell_type(std::string_view path);

}  // namespace sarvik::shell_command
