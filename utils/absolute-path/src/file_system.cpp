/*
 * Maps errno values onto IoError kinds and provides a FileSystem backed by POSIX calls. lstat and
 * stat give entry kinds, realpath gives canonical paths and getcwd gives the current folder. The
 * home folder comes from HOME or from the password database. real_file_system hands out one shared
 * instance.
 */
#include "sarvik/absolute_path/file_system.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <vector>

#include "sarvik/error/error.h"

namespace sarvik::absolute_path {

IoError IoError::from_errno(int errno_value) {
  IoErrorKind kind = IoErrorKind::Other;
  // EACCES and EPERM both count as PermissionDenied. Unlisted codes become Other but keep their
  // number and text.
  switch (errno_value) {
    case ENOENT: kind = IoErrorKind::NotFound; break;
    case EACCES:
    case EPERM: kind = IoErrorKind::PermissionDenied; break;
    case ENOTDIR: kind = IoErrorKind::NotADirectory; break;
    case EINVAL: kind = IoErrorKind::InvalidInput; break;
    default: break;
  }
  return IoError{kind, errno_value, error::os_error_text(errno_value)};
}

namespace {

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::Symlink;
  if (S_ISDIR(mode)) return EntryKind::Directory;
  if (S_ISREG(mode)) return EntryKind::File;
  return EntryKind::Other;
}

std::expected<EntryKind, IoError> stat_result(int rc, const struct stat& st) {
  if (rc == 0) return kind_of_mode(st.st_mode);
  // errno is read straight after the stat call that failed. ENOENT becomes Missing instead of an
  // error.
  if (errno == ENOENT) return EntryKind::Missing;
  return std::unexpected(IoError::from_errno(errno));
}

class RealFileSystem final : public FileSystem {
 public:
  std::expected<EntryKind, IoError> symlink_status(std::string_view path) const override {
    std::string p(path);
    struct stat st{};
    int rc = ::lstat(p.c_str(), &st);
    return stat_result(rc, st);
  }

  std::expected<EntryKind, IoError> status(std::string_view path) const override {
    std::string p(path);
    struct stat st{};
    int rc = ::stat(p.c_str(), &st);
    return stat_result(rc, st);
  }

  std::expected<std::string, IoError> canonicalize(std::string_view path) const override {
    std::string p(path);
    // realpath called with a null buffer allocates its result, and the unique_ptr releases it with
    // free.
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(p.c_str(), nullptr),
                                                         &std::free);
    if (!resolved) return std::unexpected(IoError::from_errno(errno));
    return std::string(resolved.get());
  }

  std::expected<std::string, IoError> current_dir() const override {
    std::vector<char> buf(PATH_MAX);
    // The buffer doubles each time getcwd reports ERANGE, so folders deeper than PATH_MAX still
    // work. Any other error ends the call.
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
      if (errno != ERANGE) return std::unexpected(IoError::from_errno(errno));
      buf.resize(buf.size() * 2);
    }
    return std::string(buf.data());
  }

  std::optional<std::string> user_home() const override {
    // A set, non-empty HOME wins. Otherwise the home folder comes from the password entry for the
    // real user id.
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf can return -1 when no limit is known; 16384 bytes is then the starting size.
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw{};
    struct passwd* found = nullptr;
    while (true) {
      int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
      // Doubling stops at 1 MiB. Beyond that an ERANGE falls through to the check below and gives
      // nullopt.
      if (rc == ERANGE && buf.size() < (1u << 20)) {
        buf.resize(buf.size() * 2);
        continue;
      }
      if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') {
        return std::nullopt;
      }
      return std::string(found->pw_dir);
    }
  }
};

}  // namespace

const FileSystem& real_file_system() {
  // A function-local static, built once on first use and shared by every caller.
  static const RealFileSystem fs;
  return fs;
}

}  // namespace sarvik::absolute_path
