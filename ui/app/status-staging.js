// Working-tree status and staging lists; the pending-rebase notice.
