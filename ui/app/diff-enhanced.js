// Diff view of working-tree files with hunk and line actions.
