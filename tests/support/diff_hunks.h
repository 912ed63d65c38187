#pragma once
// A diff record's hunks as the page reads them: parsed back from the JSON text the collector wrote.
#include <vector>

#include "git/changes/diff_records.h"

namespace tolv::testing {

std::vector<git::DiffHunk> hunks_of(const git::FileDiff& file);

}  // namespace tolv::testing
