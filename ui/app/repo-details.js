// Repository details dialog.
