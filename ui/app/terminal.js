// Terminal panel.
