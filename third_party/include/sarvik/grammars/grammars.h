// Entry points of the vendored tree-sitter grammars (targets tree_sitter_bash and
// tree_sitter_powershell). Both are ABI 14, the newest the packaged runtime loads.
#pragma once

#include <tree_sitter/api.h>

#ifdef __cplusplus
extern "C" {
#endif

const TSLanguage *tree_sitter_bash(void);
const TSLanguage *tree_sitter_powershell(void);

#ifdef __cplusplus
}
#endif
