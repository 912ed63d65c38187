// Submodules panel.
