/*
 * Builds a seccomp filter that allows every syscall except socket() with AF_UNIX as its first
 * argument, which fails with EPERM. The filter is exported as BPF into an anonymous memory file,
 * and its descriptor is returned rewound to the start. Any failure releases the filter and reports
 * the failing step with its error.
 */
#include <seccomp.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "sarvik/sandbox_exec/confine.h"

namespace sarvik::sandbox_exec {

std::expected<int, std::string> unix_socket_filter_fd() {
  scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
  if (!filter) return std::unexpected("seccomp_init failed");
  auto fail = [&](const char* step, int rc) -> std::unexpected<std::string> {
    seccomp_release(filter);
    // libseccomp returns negative errno codes, so a negative rc is negated; otherwise errno is
    // used.
    return std::unexpected(std::string(step) + ": " + std::strerror(rc < 0 ? -rc : errno));
  };
  int rc = seccomp_rule_add(filter, SCMP_ACT_ERRNO(EPERM), SCMP_SYS(socket), 1,
                            SCMP_A0(SCMP_CMP_EQ, AF_UNIX));
  if (rc != 0) return fail("seccomp_rule_add", rc);
  int fd = memfd_create("sandbox-exec-seccomp", 0);  // inherited by bubblewrap on purpose
  if (fd < 0) return fail("memfd_create", -errno);
  rc = seccomp_export_bpf(filter, fd);
  if (rc != 0) {
    close(fd);
    return fail("seccomp_export_bpf", rc);
  }
  seccomp_release(filter);
  // Exporting leaves the offset at the end of the file; without the rewind a reader would find an
  // empty program.
  if (lseek(fd, 0, SEEK_SET) != 0) {
    int saved = errno;
    close(fd);
    return std::unexpected(std::string("lseek: ") + std::strerror(saved));
  }
  return fd;
}

}  // namespace sarvik::sandbox_exec
