"""The element bases `_Field` and `Field`: class shape, constructors and their checks."""

import inspect

import pytest

import zelvan.parametrization as zp


class Plain(zp.Field):
    """The smallest concrete field: its own kind, element dict and evaluation."""

    _type = "plain"

    def _generate_entity_type(self, name, *, view_methods=None, settings=None):
        return {"type": self._type, "parametrization_path": name, "visible": None, "callback_exceptions": []}

    def _generate(self, name, params, *, entity_id, entity_name, workspace_id, dynamic_array_name=None):
        return self._default_generate(
            name,
            params,
            entity_id=entity_id,
            entity_name=entity_name,
            workspace_id=workspace_id,
            dynamic_array_name=dynamic_array_name,
        )


# --------------------------------------------------------------------------- #
# Class shape                                                                 #
# --------------------------------------------------------------------------- #


def test_field_members_in_class_body_order():
    members = [name for name in zp.Field.__dict__ if not name.startswith("__") or name == "__init__"]
    members = [name for name in members if name != "_abc_impl"]
    assert members == [
        "__init__",
        "_type",
        "_handle_visible_constraint",
        "_get_visibility",
        "_get_valid_visible_evaluation",
        "_get_min_max",
        "_get_valid_min_max_evaluation",
        "_generate_entity_type",
        "_generate",
        "_default_generate",
    ]
    assert list(k for k in zp._Field.__dict__ if k in ("__init__", "_type")) == ["__init__", "_type"]


@pytest.mark.parametrize(
    ("name", "kind"),
    [
        ("_handle_visible_constraint", classmethod),
        ("_get_visibility", classmethod),
        ("_get_valid_visible_evaluation", staticmethod),
        ("_get_min_max", classmethod),
        ("_get_valid_min_max_evaluation", staticmethod),
        ("_type", property),
    ],
)
def test_field_member_kinds(name, kind):
    assert type(zp.Field.__dict__[name]) is kind


def test_abstract_members_and_instantiation():
    assert zp._Field.__abstractmethods__ == frozenset({"_type"})
    assert zp.Field.__abstractmethods__ == frozenset({"_type", "_generate_entity_type", "_generate"})
    assert zp.Field.__doc__ is None
    assert zp.Field.__mro__[1] is zp._Field

    class Incomplete(zp.Field):
        _type = "incomplete"

        def _generate_entity_type(self, name, *, view_methods=None, settings=None):
            return {}

    with pytest.raises(TypeError, match="abstract"):
        zp._Field("x", True, None, None)
    for cls in (zp.Field, Incomplete):
        with pytest.raises(TypeError, match="abstract"):
            cls(ui_name="x")
    assert isinstance(Plain(ui_name="x"), zp._Field)


def test_abstract_bodies():
    field = Plain(ui_name="x")
    assert zp.Field._generate_entity_type(field, "path") is None
    assert zp.Field._generate(field, "path", {}, entity_id=1, entity_name="e", workspace_id=2) is None
    with pytest.raises(NotImplementedError) as info:
        zp.Field._type.fget(field)
    assert info.value.args == ()
    assert zp._Field._type.fget(field) is None


@pytest.mark.parametrize(
    ("function", "text"),
    [
        (zp._Field.__init__, "(self, ui_name: 'str', visible: 'VisibleType', flex: 'Optional[int]', "
         "description: 'Optional[str]') -> 'None'"),
        (zp.Field.__init__, "(self, *, ui_name: 'str', name: 'str' = None, prefix: 'str' = None, "
         "suffix: 'str' = None, default: 'Any' = None, flex: 'int' = None, visible: 'VisibleType' = True, "
         "description: 'str' = None) -> 'None'"),
        (zp.Field._handle_visible_constraint, "(constraint: 'VisibleType', params: 'Munch', "
         "dynamic_array_name: 'str' = None, *, entity_id: 'int', entity_name: 'str', workspace_id: 'int') "
         "-> 'tuple[Optional[Union[bool, list[bool]]], Optional[dict]]'"),
        (zp.Field._get_visibility, "(visible: 'VisibleType', params: 'Munch', "
         "dynamic_array_name: 'Optional[str]', *, entity_id: 'int', entity_name: 'str', workspace_id: 'int') "
         "-> 'Union[bool, list[bool]]'"),
        (zp.Field._get_valid_visible_evaluation, "(operand: 'VisibleType', params: 'Munch', *, "
         "entity_id: 'int', entity_name: 'str', workspace_id: 'int') -> 'Union[bool, list[bool]]'"),
        (zp.Field._get_min_max, "(constraint: 'Optional[MinMaxType]', params: 'Munch', "
         "dynamic_array_name: 'str' = None, *, entity_id: 'int', entity_name: 'str', workspace_id: 'int') "
         "-> 'Optional[Union[float, list]]'"),
        (zp.Field._get_valid_min_max_evaluation, "(operand: 'Union[Lookup, FunctionLookup, RowLookup, Callable]', "
         "params: 'Munch', *, entity_id: 'int', entity_name: 'str', workspace_id: 'int') -> 'Optional[float]'"),
        (zp.Field._default_generate, "(self, name: 'str', params: 'Munch', *, entity_id: 'int', "
         "entity_name: 'str', workspace_id: 'int', dynamic_array_name: 'str' = None) -> 'dict'"),
    ],
    ids=lambda value: getattr(value, "__qualname__", ""),
)
def test_signatures_and_annotation_texts(function, text):
    assert str(inspect.signature(function)) == text
    assert all(isinstance(v, str) for v in function.__annotations__.values())


def test_docstrings():
    assert zp._Field.__init__.__doc__ is None
    assert zp.Field._generate.__doc__ == "Generate the field"
    for name in ("__init__", "_handle_visible_constraint", "_get_visibility", "_get_valid_visible_evaluation",
                 "_get_min_max", "_get_valid_min_max_evaluation", "_default_generate"):
        assert getattr(zp.Field, name).__doc__, name
    assert "\n" not in zp.Field._default_generate.__doc__.strip()


# --------------------------------------------------------------------------- #
# Constructors                                                                #
# --------------------------------------------------------------------------- #


class Recorded(zp.Field, zp._AttrGroup):
    """Shows the order in which the constructors assign attributes (as `Table` mixes them)."""

    _type = "recorded"
    _generate_entity_type = Plain._generate_entity_type
    _generate = Plain._generate

    def __init__(self, **kwargs):
        zp._AttrGroup.__init__(self)
        zp.Field.__init__(self, **kwargs)


def test_constructor_stores_arguments_unchanged_in_order():
    default, visible, flex = [1, 2], zp.Lookup("x"), object()
    field = Recorded(ui_name="Length", name="length", prefix="$", suffix="m", default=default, flex=flex,
                     visible=visible, description="Tip")
    assert list(field._attrs) == ["_ui_name", "_visible", "_description", "_flex", "_name", "_prefix", "_suffix",
                                  "_default"]
    assert field._default is default and field._visible is visible and field._flex is flex
    assert (field._ui_name, field._name, field._prefix, field._suffix, field._description) == (
        "Length", "length", "$", "m", "Tip")


def test_constructor_defaults_and_keyword_only():
    field = Plain(ui_name="x")
    assert (field._name, field._prefix, field._suffix, field._default, field._flex, field._visible,
            field._description) == (None, None, None, None, None, True, None)
    with pytest.raises(TypeError):
        Plain("x")
    with pytest.raises(TypeError):
        Plain()


def test_base_initializer_stores_without_checks():
    class Element(zp._Field):
        _type = "element"

    element = Element("Label", "anything", 500, "d" * 1000)
    assert (element._ui_name, element._visible, element._flex, element._description) == (
        "Label", "anything", 500, "d" * 1000)
    assert Element(ui_name=1, visible=None, flex=None, description=None)._ui_name == 1


def test_base_initializer_reached_through_the_class_chain():
    seen = []

    class Between(zp._Field):
        def __init__(self, *args, **kwargs):
            seen.append((args, kwargs))
            super().__init__(*args, **kwargs)

    class Chained(Plain, Between):
        pass

    assert Chained.__mro__.index(zp.Field) < Chained.__mro__.index(Between) < Chained.__mro__.index(zp._Field)
    field = Chained(ui_name="u", visible=False, flex=10, description="d")
    assert seen == [(("u", False, 10, "d"), {})]
    assert field._visible is False


@pytest.mark.parametrize("description", [None, "", "d" * 200])
def test_description_accepted(description):
    assert Plain(ui_name="x", description=description)._description == description


@pytest.mark.parametrize(("ui_name", "shown"), [("Depth", "Depth"), (5, "5")])
def test_description_too_long(ui_name, shown):
    with pytest.raises(ValueError) as info:
        Plain(ui_name=ui_name, description="d" * 201)
    assert str(info.value) == (
        f"The 'description' in field '{shown}' exceeds the maximum number of characters (201 / 200)")


def _with_kwargs(**kwargs):
    return True


def _params_and_kwargs(params, **kwargs):
    return True


def _params_only(params):
    return True


def _other_catch_all(params, **options):
    return True


class _CallableWithoutName:
    def __call__(self, **kwargs):
        return True


@pytest.mark.parametrize("visible", [_with_kwargs, _params_and_kwargs, lambda **kwargs: True, _CallableWithoutName(),
                                     True, False, None, zp.Lookup("x"), "text"])
def test_visible_accepted(visible):
    assert Plain(ui_name="x", visible=visible)._visible is visible


@pytest.mark.parametrize("visible", [_params_only, _other_catch_all])
def test_visible_callback_signature_refused(visible):
    with pytest.raises(TypeError) as info:
        Plain(ui_name="Depth", visible=visible)
    assert str(info.value) == (
        f"Signature of callback function '{visible.__name__}' in field 'Depth' should be of format "
        "func(..., **kwargs)")


def test_description_checked_before_visible():
    with pytest.raises(ValueError, match="description"):
        Plain(ui_name="x", description="d" * 201, visible=_params_only)


def test_signature_failure_propagates():
    class Unreadable:
        __signature__ = "not a signature"

        def __call__(self, **kwargs):
            return True

    # What inspect raises differs between interpreters (and names the object).
    unreadable = Unreadable()
    with pytest.raises(Exception) as expected:
        inspect.signature(unreadable)
    with pytest.raises(type(expected.value)) as info:
        Plain(ui_name="x", visible=unreadable)
    assert str(info.value) == str(expected.value)


def test_signature_is_looked_up_in_the_module_at_call_time(monkeypatch):
    seen = []

    def fake_signature(func):
        seen.append(func)
        return "(**kwargs)"

    monkeypatch.setattr(zp, "signature", fake_signature)
    assert Plain(ui_name="x", visible=_params_only)._visible is _params_only
    assert seen == [_params_only]
