// Text search in the repository files.
