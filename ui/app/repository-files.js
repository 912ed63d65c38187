// Repository file tree and file preview.
