"""Buttons: the base `_ActionButton` (constructor checks, button dict, evaluation) and the four action buttons."""

import inspect
import logging
import warnings

import pytest

import zelvan.parametrization as zp
from zelvan.errors import UserError

from support.helpers import CLASS_RECORDS, run_script
from support.fields import _visible_with_kwargs, _visible_with_other_catch_all, _visible_without_catch_all

BUTTONS = [
    (zp.DownloadButton, "download-button", False),
    (zp.ActionButton, "analyse-button", True),
    (zp.OptimizationButton, "optimise-button", True),
    (zp.SetParamsButton, "set-params-button", True),
]
BUTTON_CLASSES = [cls for cls, _, _ in BUTTONS]
BUTTON_DICT_KEYS = [
    "name", "parametrization_path", "ui_name", "description", "method", "longpoll", "type",
    "alwaysAvailable", "flex", "visible", "callback_exceptions",
]
IDS = {"entity_id": 7, "entity_name": "bridge", "workspace_id": 3}


def _visible_with_args_and_kwargs(*args, **kwargs):
    return True


class _CallableWithKwargs:
    """A callable instance: it has a signature but no `__name__`."""

    def __call__(self, **kwargs):
        return True


class _CallableWithoutKwargs:
    def __call__(self, params):
        return True


class _Sized:
    """An interaction stand-in with a length: truthy or not, and a record of `_serialize` calls."""

    def __init__(self, size):
        self.size = size
        self.calls = 0

    def __len__(self):
        return self.size

    def _serialize(self):
        self.calls += 1
        return {"type": "sized"}


def _raise(error):
    def callback(**kwargs):
        raise error

    return callback


# --- declarations -------------------------------------------------------------------------------


def test_base_is_abstract_through_type():
    assert zp._ActionButton.__abstractmethods__ == frozenset({"_type"})
    with pytest.raises(TypeError, match="abstract"):
        zp._ActionButton("Run", "run", True, True, False, None, None)

    class Concrete(zp._ActionButton):
        pass

    with pytest.raises(TypeError, match="abstract"):
        Concrete("Run", "run", True, True, False, None, None)


def test_type_of_the_base_raises_without_message():
    with pytest.raises(NotImplementedError) as caught:
        vars(zp._ActionButton)["_type"].fget(zp.ActionButton("Run", "run"))
    assert caught.value.args == ()


def test_base_members_as_declared():
    machinery = CLASS_RECORDS | {"__abstractmethods__", "_abc_impl"}
    assert [name for name in vars(zp._ActionButton) if name not in machinery] == [
        "__init__", "_type", "_generate_entity_type", "_generate",
    ]
    init = zp._ActionButton.__init__
    assert str(inspect.signature(init)) == (
        "(self, ui_name: 'str', method: 'str', longpoll: 'bool', visible: 'VisibleType', "
        "always_available: 'bool', flex: 'Optional[int]', description: 'Optional[str]', "
        "interaction: 'Interaction' = None)"
    )
    for documented in ("ui_name", "method", "longpoll", "visible", "always_available", "flex", "description",
                       "interaction", "200"):
        assert documented in init.__doc__

    entity_type = zp._ActionButton._generate_entity_type
    assert str(inspect.signature(entity_type)) == "(self, name: 'str', **__: 'Any') -> 'dict'"
    assert entity_type.__doc__ is None

    generate = zp._ActionButton._generate
    assert str(inspect.signature(generate)) == (
        "(self, name: 'str', params: 'Munch', *, entity_id: 'int', entity_name: 'str', workspace_id: 'int')"
        " -> 'dict'"
    )
    assert generate.__kwdefaults__ is None
    assert generate.__doc__ is None


@pytest.mark.parametrize("cls, kind, longpoll", BUTTONS)
def test_button_class_declarations(cls, kind, longpoll):
    assert cls.__bases__ == (zp._ActionButton,)
    assert cls._type == kind
    machinery = CLASS_RECORDS | {"__abstractmethods__", "_abc_impl"}
    assert [name for name in vars(cls) if name not in machinery] == ["_type", "__init__"]
    assert "import zelvan as zln" in cls.__doc__ and "**kwargs" in cls.__doc__

    init = cls.__init__
    # The class holds the deprecation wrapper; the constructor it wraps carries the declaration.
    assert not isinstance(init, type(zp._ActionButton.__init__))
    assert init.__doc__ == zp._ActionButton.__init__.__doc__
    wrapped = inspect.unwrap(init)
    assert wrapped.__qualname__ == f"{cls.__name__}.__init__"
    assert wrapped.__defaults__ == (longpoll,)
    assert wrapped.__kwdefaults__ == {
        "visible": True, "always_available": False, "flex": None, "description": None, "interaction": None,
    }
    assert str(inspect.signature(init)) == (
        f"(self, ui_name: 'str', method: 'str', longpoll: 'bool' = {longpoll}, *, visible: 'VisibleType' = True, "
        "always_available: 'bool' = False, flex: 'int' = None, description: 'str' = None, "
        "interaction: 'Interaction' = None)"
    )


def test_deprecation_decorator_is_called_as_declared_while_the_module_loads(tmp_path):
    calls = run_script(tmp_path, """
        import json
        import zelvan.core as core

        calls = []
        original = core._removed_argument_deprecation

        def spy(*args, **kwargs):
            record = {"args": list(args), "kwargs": list(kwargs.items())}
            calls.append(record)
            decorator = original(*args, **kwargs)

            def apply(func):
                record["decorated"] = func.__qualname__
                return decorator(func)

            return apply

        core._removed_argument_deprecation = spy
        import zelvan.parametrization as zp

        print("RESULT", json.dumps([c for c in calls if ("argument_index", 5) in c["kwargs"]]))
    """)
    assert calls == [
        {
            "args": ["always_available"],
            "kwargs": [["argument_index", 5], ["upgrade_id", 88]],
            "decorated": f"{name}.__init__",
        }
        for name in ("DownloadButton", "ActionButton", "OptimizationButton", "SetParamsButton")
    ]


@pytest.mark.parametrize(
    "replacement, error",
    [
        ("def factory(*args, **kwargs):\n    raise LookupError('factory refused')", "LookupError: factory refused"),
        # The decorator's result must take a docstring.
        ("def factory(*args, **kwargs):\n    return lambda func: len", "AttributeError"),
    ],
)
def test_failing_deprecation_decorator_fails_the_import(tmp_path, replacement, error):
    result = run_script(tmp_path, f"""
import json, sys, traceback
import zelvan.core as core
{replacement}
core._removed_argument_deprecation = factory
try:
    import zelvan.parametrization
except Exception:
    print("RESULT", json.dumps([traceback.format_exc().splitlines()[-1], "zelvan.parametrization" in sys.modules]))
""")
    assert result[0].startswith(error)
    assert result[1] is False


# --- construction -------------------------------------------------------------------------------


@pytest.mark.parametrize("cls, kind, longpoll", BUTTONS)
def test_longpoll_default_and_stored_attributes(cls, kind, longpoll):
    interaction = zp.MapSelectInteraction("get_map_view")
    button = cls("Run", "run_method", visible=False, flex=40, description="Tip", interaction=interaction)
    assert vars(button) == {
        "_ui_name": "Run",
        "_visible": False,
        "_description": "Tip",
        "_flex": 40,
        "_method": "run_method",
        "_longpoll": longpoll,
        "_interaction": interaction,
    }
    assert button._interaction is interaction
    assert cls("Run", "run", not longpoll)._longpoll is (not longpoll)


@pytest.mark.parametrize("cls", BUTTON_CLASSES)
def test_arguments_refused_by_the_signature(cls):
    with pytest.raises(TypeError, match="positional arguments"):
        cls("Run", "run", True, False)  # visible is keyword-only
    with pytest.raises(TypeError, match="method"):
        cls("Run")
    with pytest.raises(TypeError, match="dynamic_array_name"):
        cls("Run", "run", dynamic_array_name="rows")


@pytest.mark.parametrize("cls", BUTTON_CLASSES)
def test_always_available_is_deprecated_and_otherwise_ignored(cls):
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        plain = cls("Run", "run")
    with pytest.warns(DeprecationWarning, match="always_available"):
        flagged = cls("Run", "run", always_available=True)
    assert vars(flagged) == vars(plain)
    assert flagged._generate_entity_type("run")["alwaysAvailable"] is False


@pytest.mark.parametrize(
    "visible",
    [
        _visible_with_kwargs,
        _visible_with_args_and_kwargs,
        lambda **kwargs: True,
        _CallableWithKwargs(),  # its missing __name__ is never read
        True,
        False,
        zp.Lookup("other_field"),
    ],
)
def test_accepted_visibility(visible):
    assert zp.ActionButton("Run", "run", visible=visible)._visible is visible


@pytest.mark.parametrize(
    "visible, name",
    [
        (_visible_with_other_catch_all, "_visible_with_other_catch_all"),
        (_visible_without_catch_all, "_visible_without_catch_all"),
        (lambda params: True, "<lambda>"),
    ],
)
def test_callback_without_kwargs_catch_all_is_refused(visible, name):
    with pytest.raises(TypeError) as caught:
        zp.ActionButton("Run analysis", "run", visible=visible)
    assert str(caught.value) == (
        f"Signature of callback function '{name}' in field 'Run analysis' should be of format func(..., **kwargs)"
    )


@pytest.mark.parametrize(
    "visible, error",
    [
        (_CallableWithoutKwargs(), AttributeError),  # refused, and has no __name__ to report
        (iter, ValueError),  # inspect cannot give its signature
    ],
)
def test_errors_of_the_signature_test_propagate(visible, error):
    with pytest.raises(error):
        zp.ActionButton("Run", "run", visible=visible)


@pytest.mark.parametrize("description", [None, "", "x" * 200])
def test_accepted_descriptions(description):
    assert zp.ActionButton("Run", "run", description=description)._description is description


@pytest.mark.parametrize("length", [201, 500])
def test_description_over_200_characters_is_refused(length):
    with pytest.raises(ValueError) as caught:
        zp.DownloadButton("Export", "export", description="x" * length)
    assert str(caught.value) == (
        f"The 'description' in button 'Export' exceeds the maximum number of characters ({length} / 200)"
    )


def test_signature_is_tested_before_description():
    with pytest.raises(TypeError, match="Signature of callback function"):
        zp.ActionButton("Run", "run", visible=_visible_without_catch_all, description="x" * 201)


def test_description_without_length_raises_the_interpreters_error():
    with pytest.raises(TypeError, match="has no len"):
        zp.ActionButton("Run", "run", description=12)


def test_label_is_formatted_with_str_in_messages():
    with pytest.raises(ValueError, match=r"in button '\('A', 1\)' exceeds"):
        zp.ActionButton(("A", 1), "run", description="x" * 201)


# --- button dict --------------------------------------------------------------------------------


@pytest.mark.parametrize("cls, kind, longpoll", BUTTONS)
def test_button_dict_without_interaction(cls, kind, longpoll):
    button = cls("Run", "run_method", flex=25, description="Tip")
    assert list(button._generate_entity_type("tab.section.run").items()) == [
        ("name", "tab.section.run"),
        ("parametrization_path", "tab.section.run"),
        ("ui_name", "Run"),
        ("description", "Tip"),
        ("method", "run_method"),
        ("longpoll", longpoll),
        ("type", kind),
        ("alwaysAvailable", False),
        ("flex", 25),
        ("visible", None),
        ("callback_exceptions", []),
    ]


def test_button_dict_with_map_selection_has_the_interaction_last():
    interaction = zp.MapSelectInteraction("get_map_view", selection=["points"], min_select=2)
    spec = zp.ActionButton("Select", "select", interaction=interaction)._generate_entity_type("select")
    assert list(spec) == BUTTON_DICT_KEYS + ["interaction"]
    assert spec["interaction"] == {
        "type": "map_select", "view": "get_map_view", "include": ["points"], "min_select": 2, "max_select": None,
    }


@pytest.mark.parametrize("size, written", [(0, False), (3, True)])
def test_interaction_is_serialised_only_when_truthy(size, written):
    interaction = _Sized(size)
    spec = zp.ActionButton("Run", "run", interaction=interaction)._generate_entity_type("run")
    assert ("interaction" in spec) is written
    assert interaction.calls == int(written)


def test_error_of_the_interaction_propagates():
    class Broken(zp.Interaction):
        _type = "broken"

        def __init__(self):
            pass

        def _serialize(self):
            raise RuntimeError("cannot serialise")

    with pytest.raises(RuntimeError, match="cannot serialise"):
        zp.ActionButton("Run", "run", interaction=Broken())._generate_entity_type("run")


def test_button_dict_ignores_further_keywords_and_is_new_each_time():
    button = zp.SetParamsButton("Set", "set_params")
    plain = button._generate_entity_type("set")
    assert button._generate_entity_type("set", view_methods={"view": None}, settings=object(), extra=1) == plain
    again = button._generate_entity_type("set")
    assert again is not plain
    assert again["callback_exceptions"] is not plain["callback_exceptions"]
    with pytest.raises(TypeError):
        button._generate_entity_type("set", "positional view methods")


# --- evaluation ---------------------------------------------------------------------------------
# These run the visibility handler of `Field`, looked up by name when a button is evaluated.


@pytest.mark.parametrize("cls, kind, longpoll", BUTTONS)
@pytest.mark.parametrize("visible", [True, False])
def test_evaluation_with_a_plain_visibility(cls, kind, longpoll, visible):
    button = cls("Run", "run", visible=visible)
    result = button._generate("run", {}, **IDS)
    assert list(result) == ["parametrization", "callback_exceptions"]
    assert result["callback_exceptions"] == []
    expected = button._generate_entity_type("run")
    expected["visible"] = visible
    assert list(result["parametrization"].items()) == list(expected.items())


def test_evaluation_passes_parameters_and_ids_to_the_callback():
    seen = []

    def visible(**kwargs):
        seen.append(kwargs)
        return kwargs["params"]["show"]

    params = {"show": False}
    result = zp.ActionButton("Run", "run", visible=visible)._generate("run", params, **IDS)
    assert result["parametrization"]["visible"] is False
    assert seen == [{"params": params, **IDS}]
    assert seen[0]["params"] is params


def test_evaluation_with_a_constraint_operand():
    button = zp.ActionButton("Run", "run", visible=zp.Lookup("section.show"))
    assert button._generate("run", {"section": {"show": True}}, **IDS)["parametrization"]["visible"] is True


@pytest.mark.parametrize(
    "error, message",
    [(UserError("Fill in the length first"), "Fill in the length first"), (ValueError("internal"), None)],
)
def test_failing_visibility_callback_becomes_records(caplog, error, message):
    button = zp.OptimizationButton("Optimise", "optimise", visible=_raise(error))
    with caplog.at_level(logging.ERROR, logger="zelvan.parametrization"):
        result = button._generate("tab.optimise", {}, **IDS)
    spec = result["parametrization"]
    assert spec["visible"] is None
    assert spec["callback_exceptions"] == [{"origin": "visible", "message": message}]
    assert result["callback_exceptions"] == [
        {"label": "Optimise", "parametrization_path": "tab.optimise", "message": message},
    ]
    assert list(result["callback_exceptions"][0]) == ["label", "parametrization_path", "message"]
    assert [record.exc_info[1] for record in caplog.records] == [error]
    # The keys keep the places they have in the button dict.
    assert list(spec) == BUTTON_DICT_KEYS


def test_evaluation_uses_the_instances_own_button_dict():
    class Tagged(zp.ActionButton):
        def _generate_entity_type(self, name, **kwargs):
            assert kwargs == {}
            spec = super()._generate_entity_type(name)
            spec["tag"] = "mine"
            return spec

    result = Tagged("Run", "run", visible=_raise(UserError("no")))._generate("run", {}, **IDS)
    assert result["parametrization"]["tag"] == "mine"
    assert result["parametrization"]["callback_exceptions"] == [{"origin": "visible", "message": "no"}]
    assert result["callback_exceptions"][0]["message"] == "no"


@pytest.mark.parametrize(
    "args, kwargs",
    [
        (("run", {}), {**IDS, "dynamic_array_name": "rows"}),
        (("run", {}, 7, "bridge", 3), {}),
        (("run", {}), {"entity_id": 7, "entity_name": "bridge"}),
    ],
)
def test_evaluation_arguments_refused_by_the_signature(args, kwargs):
    with pytest.raises(TypeError):
        zp.ActionButton("Run", "run")._generate(*args, **kwargs)


# --- the visibility handler's contract, through a replacement of `Field` ------------------------


class _HandlerStandIn:
    """Takes the place of the module's `Field` for one test: records how the handler is called."""

    calls = []
    outcome = (True, None)

    @classmethod
    def _handle_visible_constraint(cls, *args, **kwargs):
        cls.calls.append((args, kwargs))
        return cls.outcome


@pytest.fixture
def handler(monkeypatch):
    monkeypatch.setattr(_HandlerStandIn, "calls", [])
    monkeypatch.setattr(zp, "Field", _HandlerStandIn)
    return _HandlerStandIn


def test_handler_is_looked_up_at_call_time_and_called_as_declared(handler, monkeypatch):
    marker = object()
    button = zp.ActionButton("Run", "run", visible=marker)
    params = {"a": 1}
    record = {"origin": "visible", "message": "shown"}
    monkeypatch.setattr(handler, "outcome", ["partly", record])
    result = button._generate("run", params, **IDS)
    ((args, kwargs),) = handler.calls
    assert args == (marker, params) and args[0] is marker and args[1] is params
    assert list(kwargs.items()) == list(IDS.items())
    assert result["parametrization"]["visible"] == "partly"
    assert result["parametrization"]["callback_exceptions"][0] is record
    assert result["callback_exceptions"] == [{"label": "Run", "parametrization_path": "run", "message": "shown"}]


@pytest.mark.parametrize(
    "make_outcome",
    [lambda: (True,), lambda: (True, None, None), lambda: 5, lambda: [False, None], lambda: iter([False, None])],
    ids=["short", "long", "not-iterable", "list", "iterator"],
)
def test_handler_result_is_unpacked_as_a_pair(handler, monkeypatch, make_outcome):
    try:
        expected, _ = make_outcome()  # what the interpreter makes of the same outcome
    except (TypeError, ValueError) as exc:
        expected = exc
    monkeypatch.setattr(handler, "outcome", make_outcome())
    button = zp.ActionButton("Run", "run")
    if isinstance(expected, Exception):
        with pytest.raises(type(expected)) as caught:
            button._generate("run", {}, **IDS)
        assert str(caught.value) == str(expected)
    else:
        assert button._generate("run", {}, **IDS)["parametrization"]["visible"] is expected


def test_falsy_record_is_not_reported(handler, monkeypatch):
    monkeypatch.setattr(handler, "outcome", (False, {}))
    result = zp.ActionButton("Run", "run")._generate("run", {}, **IDS)
    assert result["parametrization"]["callback_exceptions"] == []
    assert result["callback_exceptions"] == []
