// Worktrees panel.
