#include "sarvik/sandbox_exec/bwrap.h"

namespace sarvik::sandbox_exec {

std::vector<std::string> bwrap_arguments(const Plan& plan, std::span<const std::string> command,
                                         const std::function<int()>& empty_file_fd,
                                         std::optional<int> seccomp_fd, bool pid_namespace) {
  // No --new-session: the caller signals the command through its process group.
  std::vector<std::string> args = {kBwrapPath, "--die-with-parent", "--cap-drop", "ALL"};
  if (pid_namespace) args.push_back("--unshare-pid");
  if (plan.network == Network::None) args.push_back("--unshare-net");
  switch (plan.root) {
    case Access::ReadOnly: args.insert(args.end(), {"--ro-bind", "/", "/"}); break;
    case Access::ReadWrite: args.insert(args.end(), {"--bind", "/", "/"}); break;
    case Access::Hidden:
      for (const auto& link : plan.root_symlinks) args.insert(args.end(), {"--symlink", link.target, link.path});
      break;
  }
  // Binds carry no device nodes, so /dev is always a fresh one.
  args.insert(args.end(), {"--dev", "/dev"});
  if (pid_namespace) {
    args.insert(args.end(), {"--proc", "/proc"});
  } else if (plan.root == Access::Hidden) {
    args.insert(args.end(), {"--ro-bind", "/proc", "/proc"});
  }

  std::vector<std::string> sealed;
  for (const Mount& mount : plan.mounts) {
    switch (mount.access) {
      case Access::ReadOnly: args.insert(args.end(), {"--ro-bind", mount.path, mount.path}); break;
      case Access::ReadWrite: args.insert(args.end(), {"--bind", mount.path, mount.path}); break;
      case Access::Hidden:
        if (!mount.directory) {
          args.insert(args.end(), {"--perms", "0000", "--ro-bind-data", std::to_string(empty_file_fd()), mount.path});
        } else if (mount.has_visible_child) {
          // Traversable so the mounts below stay reachable; still unlistable and unwritable.
          args.insert(args.end(), {"--perms", "0111", "--tmpfs", mount.path});
        } else {
          args.insert(args.end(), {"--perms", "0000", "--tmpfs", mount.path});
          sealed.push_back(mount.path);
        }
        break;
    }
  }
  // Read-only remounts go last: a remount covers the mounts below it.
  for (const auto& path : sealed) args.insert(args.end(), {"--remount-ro", path});
  if (seccomp_fd) args.insert(args.end(), {"--seccomp", std::to_string(*seccomp_fd)});
  args.push_back("--");
  args.insert(args.end(), command.begin(), command.end());
  return args;
}

}  // namespace sarvik::sandbox_exec
