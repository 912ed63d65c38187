#pragma once
// Folder change notifications through Linux inotify. inotify is not recursive: every folder gets a
// watch of its own, folders that appear later are watched as they appear (and what they already
// hold is reported as created), and a queue overflow or a folder that cannot be watched is
// reported to the handler as an error.
#include "platform/fs_notifier.h"

namespace tolv::platform {

Result<std::unique_ptr<FsNotifier>> create_inotify_notifier(FsNoticeHandler handler, SubfolderFilter filter);

}  // namespace tolv::platform
