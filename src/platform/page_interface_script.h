#pragma once
// The text of page_interface.js, built into the executable.
namespace tolv {

const char* page_interface_script();

}  // namespace tolv
