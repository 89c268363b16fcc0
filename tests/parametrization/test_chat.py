"""`Chat`: the chat panel built on the button base, its element dict, evaluation and the conversion of a
conversation to and from the id of its latest exchange."""

import inspect
import logging

import pytest

import zelvan.parametrization as zp
from zelvan.api_v1 import API, ChatConversation
from zelvan.errors import UserError
from support.helpers import IntSub
from support.fields import _generate_entity_type

IDS = {"entity_id": 7, "entity_name": "Bridge", "workspace_id": 3}

NON_INTEGER = "Chat cannot be instantiated from a non-integer source id."
NO_WORKSPACE = "`workspace_id` is required if API is initiated outside of a ZELVAN app."
NO_ENTITY = "`entity_id` is required if API is initiated outside of a ZELVAN app."

KEYS = ["name", "parametrization_path", "ui_name", "description", "method", "longpoll", "type", "alwaysAvailable",
        "flex", "visible", "callback_exceptions", "first_message", "placeholder"]


class RecordingAPI:
    """An API client that records its `_get_conversation` calls and answers with a marker of its own."""

    def __init__(self, truthy=True):
        self.calls = []
        self.truthy = truthy

    def __bool__(self):
        return self.truthy

    def _get_conversation(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return ("conversation", self)


@pytest.fixture
def made_apis(monkeypatch):
    """Records the `API()` clients that the converter makes, through the module's `API` name."""
    made = []

    def make(*args, **kwargs):
        assert (args, kwargs) == ((), {})
        client = RecordingAPI()
        made.append(client)
        return client

    monkeypatch.setattr(zp, "API", make)
    return made


# --------------------------------------------------------------------------- #
# Class shape                                                                 #
# --------------------------------------------------------------------------- #


def test_class_declaration():
    assert zp.Chat.__bases__ == (zp._ActionButton,)
    assert zp.Chat.__dict__["_type"] == "chat-button"
    assert zp._FIELD_TYPE_MAPPING["chat-button"] is zp.Chat
    assert "Chat" in zp.__all__
    assert "beta" in zp.Chat.__doc__ and "import zelvan as zln" in zp.Chat.__doc__
    assert zp.Chat._generate is zp._ActionButton._generate
    own = [name for name in zp.Chat.__dict__ if name == "__init__" or not name.startswith("__")]
    assert [name for name in own if name != "_abc_impl"] == ["_type", "__init__", "_generate_entity_type", "_serialize_param", "_deserialize_param"]
    for name in ("_serialize_param", "_deserialize_param"):
        assert type(zp.Chat.__dict__[name]) is staticmethod
    assert ":param first_message:" in zp.Chat.__init__.__doc__


def _init(self, ui_name: "str", method: "str", *, first_message: "str" = None, placeholder: "str" = None,
          flex: "int" = None, visible: "VisibleType" = True):
    ...


def _serialize(value: "ChatConversation") -> "int":
    ...


def _deserialize(value, *, workspace_id: "int" = None, entity_id: "int" = None,
                 api: "_API" = None) -> "Optional[ChatConversation]":
    ...


@pytest.mark.parametrize(
    ("function", "model"),
    [
        (zp.Chat.__init__, _init),
        (zp.Chat._generate_entity_type, _generate_entity_type),
        (zp.Chat._serialize_param, _serialize),
        (zp.Chat._deserialize_param, _deserialize),
    ],
    ids=lambda value: getattr(value, "__qualname__", ""),
)
def test_signatures_and_annotation_texts(function, model):
    assert str(inspect.signature(function)) == str(inspect.signature(model))
    assert function.__annotations__ == model.__annotations__


# --------------------------------------------------------------------------- #
# Constructor                                                                 #
# --------------------------------------------------------------------------- #


def test_constructor_with_label_and_method_only():
    chat = zp.Chat("Assistant", "call_assistant")
    assert (chat._ui_name, chat._method, chat._visible, chat._flex, chat._description) == (
        "Assistant", "call_assistant", True, None, None)
    assert chat._longpoll is True and chat._interaction is None
    assert chat.first_message is None and chat.placeholder is None


def test_constructor_stores_the_texts():
    visible = zp.Lookup("show")
    chat = zp.Chat(ui_name="Assistant", method="call", first_message="Hi!", placeholder="Ask away", flex=60,
                   visible=visible)
    assert (chat.first_message, chat.placeholder, chat._flex, chat._visible) == ("Hi!", "Ask away", 60, visible)


def test_constructor_calls_the_button_base_as_declared(monkeypatch):
    calls = []
    original = zp._ActionButton.__init__

    def init(self, *args, **kwargs):
        calls.append((args, kwargs))
        original(self, *args, **kwargs)

    monkeypatch.setattr(zp._ActionButton, "__init__", init)
    zp.Chat("Assistant", "call", flex=20, visible=False)
    assert calls == [(("Assistant", "call"), {"longpoll": True, "visible": False, "always_available": False,
                                              "flex": 20, "description": None})]


def test_callback_without_kwargs_catch_all_is_refused():
    def show(params):
        return True

    with pytest.raises(TypeError) as info:
        zp.Chat("Assistant", "call", visible=show)
    assert str(info.value) == (
        "Signature of callback function 'show' in field 'Assistant' should be of format func(..., **kwargs)")


@pytest.mark.parametrize(
    ("args", "kwargs"),
    [(("Assistant", "call", "Hi!"), {}), (("Assistant", "call"), {"description": "Tip"}),
     (("Assistant", "call"), {"longpoll": False}), (("Assistant",), {})],
)
def test_arguments_refused_by_the_signature(args, kwargs):
    with pytest.raises(TypeError):
        zp.Chat(*args, **kwargs)


# --------------------------------------------------------------------------- #
# Element dict and evaluation                                                 #
# --------------------------------------------------------------------------- #


def test_element_dict_of_a_plain_chat():
    entity = zp.Chat("Assistant", "call")._generate_entity_type("tab.chat")
    assert list(entity) == KEYS
    assert entity == {
        "name": "tab.chat", "parametrization_path": "tab.chat", "ui_name": "Assistant", "description": None,
        "method": "call", "longpoll": True, "type": "chat-button", "alwaysAvailable": False, "flex": None,
        "visible": None, "callback_exceptions": [], "first_message": None, "placeholder": None,
    }
    assert "interaction" not in entity


def test_element_dict_carries_the_texts_and_ignores_further_keywords():
    chat = zp.Chat("Assistant", "call", first_message="Hi!", placeholder="Ask", flex=50)
    entity = chat._generate_entity_type("chat", view_methods={"v": None}, settings=object(), extra=1)
    assert (entity["first_message"], entity["placeholder"], entity["flex"]) == ("Hi!", "Ask", 50)
    assert entity["callback_exceptions"] is not chat._generate_entity_type("chat")["callback_exceptions"]


def test_element_dict_reads_the_texts_when_called():
    chat = zp.Chat("Assistant", "call")
    chat.first_message = "Changed"
    assert chat._generate_entity_type("chat")["first_message"] == "Changed"


def test_element_dict_hands_only_the_name_to_the_base(monkeypatch):
    calls = []

    def base(self, name, **kwargs):
        calls.append((name, kwargs))
        return {"base": True}

    monkeypatch.setattr(zp._ActionButton, "_generate_entity_type", base)
    entity = zp.Chat("Assistant", "call", placeholder="Ask")._generate_entity_type("chat", view_methods={})
    assert entity == {"base": True, "first_message": None, "placeholder": "Ask"}
    assert calls == [("chat", {})]


@pytest.mark.parametrize("visible", [True, False])
def test_evaluation_carries_the_texts(visible):
    result = zp.Chat("Assistant", "call", first_message="Hi!", visible=visible)._generate("chat", {}, **IDS)
    entity = result["parametrization"]
    assert list(entity) == KEYS
    assert entity["visible"] is visible and entity["first_message"] == "Hi!"
    assert result["callback_exceptions"] == []


@pytest.mark.parametrize(("error", "message"), [(UserError("Not now"), "Not now"), (KeyError("x"), None)])
def test_failing_visibility_callback_becomes_records(caplog, error, message):
    def show(**kwargs):
        raise error

    with caplog.at_level(logging.ERROR, logger="zelvan.parametrization"):
        result = zp.Chat("Assistant", "call", visible=show)._generate("chat", {}, **IDS)
    assert result["parametrization"]["callback_exceptions"] == [{"origin": "visible", "message": message}]
    assert result["callback_exceptions"] == [{"label": "Assistant", "parametrization_path": "chat",
                                              "message": message}]


def test_evaluation_has_no_dynamic_array_name():
    with pytest.raises(TypeError):
        zp.Chat("Assistant", "call")._generate("chat", {}, dynamic_array_name="rows", **IDS)


# --------------------------------------------------------------------------- #
# Converters                                                                  #
# --------------------------------------------------------------------------- #


def test_serialize_gives_the_latest_exchange_id():
    assert zp.Chat._serialize_param(ChatConversation(41, workspace_id=3, entity_id=7)) == 41
    with pytest.raises(AttributeError):
        zp.Chat._serialize_param(object())


def test_deserialize_none_is_none_without_ids(made_apis):
    assert zp.Chat._deserialize_param(None) is None
    assert made_apis == []


@pytest.mark.parametrize("value", [True, False, 5.0, "5", IntSub(5), [5]], ids=repr)
def test_deserialize_refuses_non_integers_first(value, made_apis):
    with pytest.raises(TypeError) as info:
        zp.Chat._deserialize_param(value)
    assert str(info.value) == NON_INTEGER
    assert made_apis == []


@pytest.mark.parametrize(
    ("workspace_id", "entity_id", "message"),
    [(None, None, NO_WORKSPACE), (0, 7, NO_WORKSPACE), (None, 7, NO_WORKSPACE), (3, None, NO_ENTITY),
     (3, 0, NO_ENTITY)],
)
@pytest.mark.parametrize("value", [12, 0])
def test_deserialize_requires_both_ids(value, workspace_id, entity_id, message, made_apis):
    with pytest.raises(ValueError) as info:
        zp.Chat._deserialize_param(value, workspace_id=workspace_id, entity_id=entity_id)
    assert str(info.value) == message
    assert made_apis == []


def test_deserialize_without_api_makes_a_new_client(made_apis):
    result = zp.Chat._deserialize_param(12, workspace_id=3, entity_id=7)
    assert len(made_apis) == 1
    assert result == ("conversation", made_apis[0])
    assert made_apis[0].calls == [((12,), {"workspace_id": 3, "entity_id": 7})]


def test_deserialize_with_the_platform_client():
    API._reset()
    try:
        conversation = API._register_conversation(ChatConversation(12, workspace_id=3, entity_id=7))
        assert zp.Chat._deserialize_param(12, workspace_id=3, entity_id=7) is conversation
        fetched = zp.Chat._deserialize_param(13, workspace_id=3, entity_id=7)
        assert fetched == ChatConversation(13, workspace_id=3, entity_id=7)
    finally:
        API._reset()


def test_deserialize_uses_a_given_client(made_apis):
    api = RecordingAPI()
    assert zp.Chat._deserialize_param(12, workspace_id=3, entity_id=7, api=api) == ("conversation", api)
    assert api.calls == [((12,), {"workspace_id": 3, "entity_id": 7})]
    assert made_apis == []


def test_deserialize_replaces_a_falsy_client(made_apis):
    falsy = RecordingAPI(truthy=False)
    zp.Chat._deserialize_param(12, workspace_id=3, entity_id=7, api=falsy)
    assert falsy.calls == [] and len(made_apis) == 1


def test_deserialize_lets_client_errors_through(monkeypatch):
    class Failing:
        def _get_conversation(self, *args, **kwargs):
            raise LookupError("gone")

    with pytest.raises(LookupError, match="gone"):
        zp.Chat._deserialize_param(12, workspace_id=3, entity_id=7, api=Failing())

    def refuse():
        raise RuntimeError("no client")

    monkeypatch.setattr(zp, "API", refuse)
    with pytest.raises(RuntimeError, match="no client"):
        zp.Chat._deserialize_param(12, workspace_id=3, entity_id=7)


def test_deserialize_accepts_no_other_keyword():
    with pytest.raises(TypeError):
        zp.Chat._deserialize_param(12, workspace_id=3, entity_id=7, api=None, extra=1)
