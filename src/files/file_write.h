#pragma once
// Replaces a project file's whole content, creating missing folders; never through a link. A
// failure or a crash part way leaves the old content whole.
#include <string>

#include "files/file_service.h"
#include "util/result.h"

namespace tolv {

// Blocking.
Status<> write_project_file(const FileService& service, const std::string& requested_path, const std::string& content);

}  // namespace tolv
