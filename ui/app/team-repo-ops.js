// Tags, team metrics, stash, issues and pull requests.
