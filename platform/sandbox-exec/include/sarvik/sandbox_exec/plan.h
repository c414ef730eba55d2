#pragma once

// What a profile asks of Linux: which parts of the file system the command sees and how,
// and how much network it gets. Derived by asking the profile about every path it names
// (and the Linux folders that stand in for macOS ones), as they exist right now.

#include <cstdint>
#include <string>
#include <vector>

#include "sarvik/sbpl/profile.h"

namespace sarvik::sandbox_exec {

enum class Access { Hidden, ReadOnly, ReadWrite };

struct Mount {
  std::string path;  // canonical host path, bound at the same place
  Access access = Access::ReadOnly;
  bool directory = false;
  bool has_visible_child = false;  // a hidden folder with a mount below it
  friend bool operator==(const Mount&, const Mount&) = default;
};

enum class Network {
  None,      // private network namespace: no host interfaces at all
  Ports,     // host network; TCP connects only to `tcp_connect_ports`
  Loopback,  // host network; the profile opens every loopback port (see README)
  Full,
};

struct Symlink {
  std::string target;
  std::string path;
  friend bool operator==(const Symlink&, const Symlink&) = default;
};

struct Plan {
  Access root = Access::Hidden;  // what "/" itself gives everything not mounted below
  std::vector<Symlink> root_symlinks;  // with a hidden root: "/lib -> usr/lib" and the like
  std::vector<Mount> mounts;     // parents before children
  Network network = Network::None;
  std::vector<std::uint16_t> tcp_connect_ports;  // ascending, for Network::Ports
  bool tcp_bind = false;      // the profile lets the command bind TCP ports
  bool unix_sockets = false;  // the profile lets the command create Unix sockets
  friend bool operator==(const Plan&, const Plan&) = default;
};

Plan derive_plan(const sbpl::Profile& profile);

}  // namespace sarvik::sandbox_exec
