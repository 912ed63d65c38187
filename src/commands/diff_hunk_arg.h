#pragma once
// Reading the `hunk` argument: a DiffHunk as the page received it, given as an object (or as an
// array of its fields in order), with the reader's messages for what it refuses.
#include "commands/args.h"
#include "git/changes/diff_records.h"

namespace tolv {

template <>
struct ArgDecoder<git::DiffLine> {
  static git::DiffLine decode(const Json& value);
};

template <>
struct ArgDecoder<git::DiffHunk> {
  static git::DiffHunk decode(const Json& value);
};

}  // namespace tolv
