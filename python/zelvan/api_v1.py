"""Client of the zelvan platform API.

This client keeps the platform's resources in memory, in registries shared by
every `API` object of the process, so that code which makes its own `API()`
sees what was registered before:

- entities: `API._register_entity(entity)`; `get_entity` returns the registered
  entity, or a new `Entity` with the asked id and workspace when none is registered;
- chat conversations: `API._register_conversation(conversation)`;
  `_get_conversation` returns the registered one whose latest exchange has the
  asked id, or a new `ChatConversation` for that exchange, workspace and entity;
- OAuth 2.0 integrations: `API._register_oauth2_integration(name, token)`, where
  `token` is a text (returned at every request) or a callable without arguments
  (called at every request, so that each request gets a fresh token); an unknown
  name raises `ResourceNotFoundError`.

`API._reset()` empties all registries.

Temporary files (`_generate_temporary_file_urls`, `_upload_temporary_file`) are
not kept here: they live on the platform, reached over HTTP at the API endpoint
of `zelvan.core`.
"""

from .core import _Context, _get_api_endpoint, _get_platform_headers, _MultipartEncoder
from .errors import InternalError, ResourceNotFoundError


class Entity:
    """An entity of the platform: `Entity(entity_id, *, workspace_id=None, name=None, api=None)`.

    `id` (int) identifies it; `workspace_id` and `name` are what is known of it.
    """

    def __init__(self, entity_id, *, workspace_id=None, name=None, api=None):
        self._id = entity_id
        self._workspace_id = workspace_id
        self._name = name
        self._api = api

    @property
    def id(self):
        return self._id

    @property
    def workspace_id(self):
        return self._workspace_id

    @property
    def name(self):
        return self._name

    def __eq__(self, other):
        if not isinstance(other, Entity):
            return NotImplemented
        return (self._id, self._workspace_id) == (other._id, other._workspace_id)

    def __hash__(self):
        return hash((Entity, self._id, self._workspace_id))

    def __repr__(self):
        return f"Entity(id={self._id!r}, workspace_id={self._workspace_id!r}, name={self._name!r})"


class FileResource:
    """A file uploaded to the platform: `FileResource(workspace_id, source_id, api)`.

    `_source_id` (int) identifies the upload within the workspace `_workspace_id`.
    """

    def __init__(self, workspace_id, source_id, api):
        self._workspace_id = workspace_id
        self._source_id = source_id
        self._api = api

    @property
    def workspace_id(self):
        return self._workspace_id

    @property
    def source_id(self):
        return self._source_id

    def __eq__(self, other):
        if not isinstance(other, FileResource):
            return NotImplemented
        return (self._workspace_id, self._source_id) == (other._workspace_id, other._source_id)

    def __hash__(self):
        return hash((FileResource, self._workspace_id, self._source_id))

    def __repr__(self):
        return f"FileResource(workspace_id={self._workspace_id!r}, source_id={self._source_id!r})"


class ChatConversation:
    """A chat conversation of an entity, known by the id of its latest exchange.

    `ChatConversation(latest_exchange_id, *, workspace_id=None, entity_id=None, api=None)`;
    the id is kept as `_latest_exchange_id`.
    """

    def __init__(self, latest_exchange_id, *, workspace_id=None, entity_id=None, api=None):
        self._latest_exchange_id = latest_exchange_id
        self._workspace_id = workspace_id
        self._entity_id = entity_id
        self._api = api

    def __eq__(self, other):
        if not isinstance(other, ChatConversation):
            return NotImplemented
        return (self._latest_exchange_id, self._workspace_id, self._entity_id) == (
            other._latest_exchange_id,
            other._workspace_id,
            other._entity_id,
        )

    def __hash__(self):
        return hash((ChatConversation, self._latest_exchange_id, self._workspace_id, self._entity_id))

    def __repr__(self):
        return (
            f"ChatConversation(latest_exchange_id={self._latest_exchange_id!r}, "
            f"workspace_id={self._workspace_id!r}, entity_id={self._entity_id!r})"
        )


class API:
    """Client of the platform API (see the module documentation for the registries)."""

    _entities = {}
    _conversations = {}
    _oauth2_integrations = {}

    @classmethod
    def _register_entity(cls, entity):
        cls._entities[(entity.workspace_id, entity.id)] = entity
        return entity

    @classmethod
    def _register_conversation(cls, conversation):
        cls._conversations[conversation._latest_exchange_id] = conversation
        return conversation

    @classmethod
    def _register_oauth2_integration(cls, name, token):
        cls._oauth2_integrations[name] = token

    @classmethod
    def _reset(cls):
        cls._entities.clear()
        cls._conversations.clear()
        cls._oauth2_integrations.clear()

    def get_entity(self, entity_id, workspace_id=None):
        """The entity `entity_id` of the workspace `workspace_id`."""
        entity = self._entities.get((workspace_id, entity_id))
        if entity is None:
            entity = Entity(entity_id, workspace_id=workspace_id, api=self)
        return entity

    def _get_conversation(self, exchange_id, workspace_id=None, entity_id=None):
        """The conversation whose latest exchange is `exchange_id`."""
        conversation = self._conversations.get(exchange_id)
        if conversation is None:
            conversation = ChatConversation(exchange_id, workspace_id=workspace_id, entity_id=entity_id, api=self)
        return conversation

    def _generate_temporary_file_urls(self):
        """A new temporary file location of the platform: (upload URL, upload data, download URL).

        The content is posted to the upload URL as the multipart part "file"
        together with the form fields of the upload data (a dict); the download
        URL reads it back. Asks the platform (POST "temporary-files/" at the API
        endpoint); an answer other than 200 or 201 raises `InternalError`.
        """
        url = _get_api_endpoint() + "temporary-files/"
        response = _Context.session_with_retries.post(url, headers=_get_platform_headers(), timeout=30)
        if response.status_code not in (200, 201):
            raise InternalError(f"Temporary file location could not be created (status {response.status_code}).")
        location = response.json()
        return location["upload_url"], location["upload_data"], location["download_url"]

    def _upload_temporary_file(self, file):
        """Store the whole content of `file` (a binary stream, such as a BytesIO) at a new
        temporary location and return the URL from which it can be read.

        The stream is read from its start and left at the position it had. An
        upload that is not answered with 204 raises `InternalError`.
        """
        upload_url, upload_data, download_url = self._generate_temporary_file_urls()
        position = file.tell()
        file.seek(0)
        try:
            body = _MultipartEncoder(upload_data, file)
            response = _Context.session_with_retries_no_read.post(
                upload_url, data=body, headers={"Content-Type": body.content_type}, timeout=(10, 300)
            )
        finally:
            file.seek(position)
        if response.status_code != 204:
            raise InternalError(f"Temporary file could not be uploaded (status {response.status_code}).")
        return download_url

    def _oauth2_integration_rotate_access_token(self, name):
        """A fresh access token of the OAuth 2.0 integration `name`."""
        try:
            token = self._oauth2_integrations[name]
        except KeyError:
            raise ResourceNotFoundError(f"No OAuth 2.0 integration named '{name}'.") from None
        return token() if callable(token) else token


#: The type of API clients, as named in annotations.
_API = API
