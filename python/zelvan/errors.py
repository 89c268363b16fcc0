"""Exception classes of the zelvan package.

Every class takes a message as its single positional argument, like any
built-in exception; only `_ParamNotFoundError` carries a field of its own.
"""


class UserError(Exception):
    """Error whose message is meant for the app's user.

    When an author's callback raises it while the editor is evaluated, its
    text is shown in the editor instead of a generic failure.
    """


class _ParamNotFoundError(Exception):
    """A dotted parameter key that is missing from a parameter set.

    Constructed with the missing key as its only argument, which stays
    readable as `_key`.
    """

    def __init__(self, key):
        super().__init__(key)
        self._key = key


class ExecutionError(Exception):
    """An analysis on an outside worker did not finish successfully."""


class ModelError(Exception):
    """Invalid input for a calculation model."""


class ParsingError(Exception):
    """An output file that cannot be read."""


class InternalError(Exception):
    """A platform service failed to do what was asked of it."""


class ResourceNotFoundError(Exception):
    """A platform resource (entity, conversation, integration) does not exist."""


class PermissionDeniedError(Exception):
    """The user may not do what was asked (for instance: must log in first)."""


class PreconditionFailedError(Exception):
    """A platform resource is not in the state the request needs (for instance: not assigned to the app)."""
