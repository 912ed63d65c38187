// History, commit details, diff and blame; bisect, rebase editor, cherry-pick and revert.
