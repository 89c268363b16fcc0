"""Files kept in an Autodesk account, reached through an OAuth 2.0 integration."""


class AutodeskFile:
    """A file in an Autodesk account, identified by its URL.

    `AutodeskFile(url)` keeps the URL text as `_url` (also readable as `url`).
    """

    def __init__(self, url):
        self._url = url

    @property
    def url(self):
        return self._url

    def __eq__(self, other):
        if not isinstance(other, AutodeskFile):
            return NotImplemented
        return self._url == other._url

    def __hash__(self):
        return hash((AutodeskFile, self._url))

    def __repr__(self):
        return f"AutodeskFile({self._url!r})"
