/*
 * Builds the one command table on first use by running every listed family over one vector.
 */
#include "commands/command_families.h"
#include "commands/dispatcher.h"

namespace tolv {

const CommandTable& command_table() {
  // Concurrent first callers wait for a single build; if it throws, the next call builds again.
  static const CommandTable table([] {
    std::vector<CommandDef> commands;
    for (auto* family : kCommandFamilies) family(commands);
    return commands;
  }());
  return table;
}

}  // namespace tolv
