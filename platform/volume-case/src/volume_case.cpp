/*
 * Answers the volume-case query on Linux by running stat and then statfs on the path. It reports
 * case-insensitive when the file system type is one of three folding types, or when a folder
 * carries the per-folder case-fold flag, and case-sensitive otherwise. real_probe hands out one
 * shared LinuxProbe.
 */
#include "sarvik/volume_case/volume_case.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace sarvik::volume_case {

namespace {

// ntfs3 is not in the kernel's magic list.
constexpr unsigned long kNtfsMagic = 0x5346544e;

bool folds_case_by_type(const struct statfs& fs) {
  const auto type = static_cast<unsigned long>(fs.f_type);
  return type == MSDOS_SUPER_MAGIC || type == EXFAT_SUPER_MAGIC || type == kNtfsMagic;
}

// ext4 and f2fs mark single folders as case-folding.
bool folder_folds_case(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  // A folder that cannot be opened counts as not folding, so the probe then answers
  // case-sensitive.
  if (fd < 0) return false;
  int flags = 0;
  bool folds = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_CASEFOLD_FL) != 0;
  ::close(fd);
  return folds;
}

class LinuxProbe final : public VolumeCaseProbe {
 public:
  CaseAnswer case_sensitive(std::string_view path) const override {
    const std::string p(path);
    struct stat st {};
    // stat runs first, so a missing path reports stat's errno before statfs is tried.
    if (::stat(p.c_str(), &st) != 0) return {-1, errno};
    struct statfs fs {};
    if (::statfs(p.c_str(), &fs) != 0) return {-1, errno};
    if (folds_case_by_type(fs)) return {0, 0};
    if (S_ISDIR(st.st_mode) && folder_folds_case(p)) return {0, 0};
    return {1, 0};
  }
};

}  // namespace

const VolumeCaseProbe& real_probe() {
  static const LinuxProbe probe;
  return probe;
}

}  // namespace sarvik::volume_case
