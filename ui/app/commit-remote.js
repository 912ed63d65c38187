// Commit form, AI commit message, fetch, pull and push.
