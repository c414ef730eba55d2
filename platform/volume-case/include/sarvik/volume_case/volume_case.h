#pragma once

#include <string_view>

namespace sarvik::volume_case {

// The answer of the volume-case query for one path, shaped like macOS's
// pathconf(path, _PC_CASE_SENSITIVE): `value` 1 for a case-sensitive volume, 0 for one that
// ignores letter case, -1 for a failure with its `error` (an errno; 0 when the query is
// unavailable).
struct CaseAnswer {
  long value = 1;
  int error = 0;
};

// Asks whether the volume that holds a path tells letter case apart.
class VolumeCaseProbe {
 public:
  virtual ~VolumeCaseProbe() = default;
  virtual CaseAnswer case_sensitive(std::string_view path) const = 0;
};

// This machine. On Linux a volume is case-sensitive unless it is vfat, exfat or ntfs3, or the
// path is a folder carrying the case-folding attribute. A missing path answers -1 with ENOENT.
const VolumeCaseProbe& real_probe();

}  // namespace sarvik::volume_case
