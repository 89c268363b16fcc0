"""Number and integer fields: declaration, constructor checks, static validation, element dict and evaluation."""

import fractions
import inspect
import logging
import warnings

import pytest

import zelvan.parametrization as zp
from zelvan.errors import UserError

from support.helpers import caught, CLASS_RECORDS
from support.fields import _with_other_catch_all, _with_params_only

ENTITY = {"entity_id": 7, "entity_name": "Bridge", "workspace_id": 3}
SIGNATURE_MESSAGE = "Signature of callback function '{}' in field '{}' should be of format func(..., **kwargs)"
ELEMENT_KEYS = [
    "name", "description", "parametrization_path", "type", "ui_name", "prefix", "suffix", "options", "default",
    "num_decimals", "flex", "visible", "callback_exceptions",
]
MACHINERY = CLASS_RECORDS | {"__abstractmethods__", "_abc_impl"}


def _bound(value, calls=None):
    def bound(**kwargs):
        if calls is not None:
            calls.append(kwargs)
        return value

    return bound


def _raises(exc):
    def failing(**kwargs):
        raise exc

    return failing


def _with_kwargs(params, **kwargs):
    return 1


def generate(field, params=None, name="length", **extra):
    return field._generate(name, {} if params is None else params, **ENTITY, **extra)


# --- declarations -------------------------------------------------------------------------------


def test_class_declarations():
    assert zp.NumberField.__bases__ == (zp.Field,)
    assert zp.IntegerField.__bases__ == (zp.NumberField,)
    assert (zp.NumberField._type, zp.IntegerField._type) == ("number", "integer")
    assert zp.NumberField.__doc__ is None and zp.IntegerField.__doc__ is None
    assert [name for name in vars(zp.NumberField) if name not in MACHINERY] == [
        "_type", "__init__", "_validate_parameters", "_generate_entity_type", "_generate",
        "_handle_min_max_constraint", "_handle_min_constraint", "_handle_max_constraint",
    ]
    assert [name for name in vars(zp.IntegerField) if name not in MACHINERY] == ["_type", "__init__"]
    assert not zp.NumberField.__abstractmethods__ and not zp.IntegerField.__abstractmethods__


@pytest.mark.parametrize(
    ("function", "text"),
    [
        (zp.NumberField.__init__,
         "(self, ui_name: 'str', name: 'str' = None, prefix: 'str' = None, *, suffix: 'str' = None, "
         "default: 'float' = None, step: 'float' = None, min: 'MinMaxType' = None, max: 'MinMaxType' = None, "
         "num_decimals: 'int' = None, visible: 'VisibleType' = True, flex: 'int' = None, "
         "variant: 'str' = 'standard', description: 'str' = None) -> 'None'"),
        (zp.IntegerField.__init__,
         "(self, ui_name: 'str', name: 'str' = None, prefix: 'str' = None, *, suffix: 'str' = None, "
         "default: 'int' = None, step: 'int' = None, min: 'MinMaxType' = None, max: 'MinMaxType' = None, "
         "visible: 'VisibleType' = True, flex: 'int' = None, description: 'str' = None) -> 'None'"),
        (zp.NumberField._validate_parameters, "(self) -> 'None'"),
        (zp.NumberField._generate_entity_type, "(self, name: 'str', **__) -> 'dict'"),
        (zp.NumberField._generate,
         "(self, name: 'str', params: 'Munch', *, entity_id: 'int', entity_name: 'str', workspace_id: 'int', "
         "dynamic_array_name: 'str' = None) -> 'dict[str, Union[dict, list]]'"),
        (zp.NumberField._handle_min_max_constraint,
         "(self, params: 'Munch', dynamic_array_name: 'str' = None, *, origin: 'str', entity_id: 'int', "
         "entity_name: 'str', workspace_id: 'int') -> 'tuple[Optional[Union[float, list]], Optional[dict]]'"),
        (zp.NumberField._handle_min_constraint,
         "(self, params: 'Munch', dynamic_array_name: 'str' = None, *, entity_id: 'int', entity_name: 'str', "
         "workspace_id: 'int') -> 'tuple[Optional[Union[float, list]], Optional[dict]]'"),
        (zp.NumberField._handle_max_constraint,
         "(self, params: 'Munch', dynamic_array_name: 'str' = None, *, entity_id: 'int', entity_name: 'str', "
         "workspace_id: 'int') -> 'tuple[Optional[Union[float, list]], Optional[dict]]'"),
    ],
    ids=lambda v: getattr(v, "__qualname__", "")[:40],
)
def test_signatures(function, text):
    assert str(inspect.signature(function)) == text
    assert function.__module__ == "zelvan.parametrization"


def test_defaults_and_docstrings():
    init = zp.NumberField.__init__
    assert init.__defaults__ == (None, None)
    assert init.__kwdefaults__ == {
        "suffix": None, "default": None, "step": None, "min": None, "max": None, "num_decimals": None,
        "visible": True, "flex": None, "variant": "standard", "description": None,
    }
    for documented in ("Field", "step", "min", "max", "num_decimals", "variant", "standard", "slider", "figure",
                       "None", "import zelvan as zln"):
        assert documented in init.__doc__
    assert "NumberField" in zp.IntegerField.__init__.__doc__ and "None" in zp.IntegerField.__init__.__doc__
    assert "origin" in zp.NumberField._handle_min_max_constraint.__doc__
    assert zp.NumberField._handle_min_constraint.__doc__ == "Min constraint handler."
    assert zp.NumberField._handle_max_constraint.__doc__ == "Max constraint handler."
    for undocumented in (zp.NumberField._validate_parameters, zp.NumberField._generate_entity_type,
                         zp.NumberField._generate):
        assert undocumented.__doc__ is None


def test_integer_field_refuses_decimals_and_variant_like_a_def():
    class Reference:
        def __init__(self, ui_name, name=None, prefix=None, *, suffix=None, default=None, step=None, min=None,
                     max=None, visible=True, flex=None, description=None):
            pass

    for keyword in ("num_decimals", "variant"):
        with pytest.raises(TypeError) as expected:
            Reference("Floors", **{keyword: 1})
        with pytest.raises(TypeError) as got:
            zp.IntegerField("Floors", **{keyword: 1})
        assert str(got.value) == str(expected.value).replace(Reference.__init__.__qualname__, "IntegerField.__init__")


# --- constructor --------------------------------------------------------------------------------


def test_constructor_stores_the_arguments_unchanged():
    minimum, maximum, visible = zp.Lookup("a"), _bound(3), zp.IsTrue(zp.Lookup("b"))
    field = zp.NumberField("Length", "own", "€", suffix="m", default=2.5, step=0.5, min=minimum, max=maximum,
                           num_decimals=2, visible=visible, flex=40, variant=None, description="tip")
    assert (field._ui_name, field._name, field._prefix, field._suffix, field._default, field._flex,
            field._description) == ("Length", "own", "€", "m", 2.5, 40, "tip")
    assert field._visible is visible and field._min is minimum and field._max is maximum
    assert (field._step, field._num_decimals, field._variant) == (0.5, 2, None)
    assert list(vars(field))[-5:] == ["_step", "_min", "_max", "_num_decimals", "_variant"]


def test_base_constructor_receives_the_shared_arguments_by_keyword():
    received = []

    class Recorder(zp.Field):
        def __init__(self, *args, **kwargs):
            received.append((args, kwargs))
            super().__init__(*args, **kwargs)

    class Spied(zp.NumberField, Recorder):
        pass

    Spied("Length", "own", "€", suffix="m", default=1, flex=20, visible=False, description="tip", step=1)
    assert received == [((), {"ui_name": "Length", "name": "own", "prefix": "€", "suffix": "m", "default": 1,
                              "flex": 20, "visible": False, "description": "tip"})]


def test_integer_constructor_fixes_decimals_and_variant():
    received = []

    class Recorder(zp.NumberField):
        def __init__(self, *args, **kwargs):
            received.append((args, kwargs))
            super().__init__(*args, **kwargs)

    class Spied(zp.IntegerField, Recorder):
        pass

    visible = zp.Lookup("show")
    Spied("Floors", "n", "#", suffix="x", default=2.5, step=1, min=0, max=9, visible=visible, flex=5,
          description="d")
    assert received == [(("Floors",), {
        "name": "n", "prefix": "#", "suffix": "x", "default": 2.5, "step": 1, "min": 0, "max": 9,
        "visible": visible, "flex": 5, "num_decimals": 0, "description": "d", "variant": None,
    })]
    field = zp.IntegerField("Floors", default=2.5)
    assert (field._num_decimals, field._variant, field._default) == (0, None, 2.5)


@pytest.mark.parametrize("bound", ["min", "max"])
@pytest.mark.parametrize(
    ("callback", "accepted"),
    [
        (_with_params_only, False),
        (_with_other_catch_all, False),
        (_with_kwargs, True),
        (lambda **kwargs: 1, True),
        (zp.Lookup("a"), True),             # operands are not callable and pass untested
        (zp.FunctionLookup(abs, 1), True),
    ],
)
def test_bound_callback_signature(bound, callback, accepted):
    if accepted:
        assert getattr(zp.NumberField("Length", **{bound: callback}), "_" + bound) is callback
    else:
        with pytest.raises(TypeError) as error:
            zp.NumberField("Length", **{bound: callback})
        assert str(error.value) == SIGNATURE_MESSAGE.format(callback.__name__, "Length")


def test_checks_run_in_order():
    # The description (Field) comes first, then the visibility callback (Field), then min, max, the variant.
    with pytest.raises(ValueError, match="description"):
        zp.NumberField("L", description="x" * 201, visible=_with_params_only, min=_with_params_only)
    with pytest.raises(TypeError, match="'_with_params_only'"):
        zp.NumberField("L", visible=_with_params_only, min=_with_other_catch_all)
    with pytest.raises(TypeError, match="'_with_params_only'"):
        zp.NumberField("L", min=_with_params_only, max=_with_other_catch_all, variant="dial")
    with pytest.raises(TypeError, match="'_with_other_catch_all'"):
        zp.NumberField("L", max=_with_other_catch_all, variant="dial")


@pytest.mark.parametrize("variant", ["dial", "Slider", "", 3])
def test_invalid_variant(variant):
    with pytest.raises(ValueError) as error:
        zp.NumberField("Length", variant=variant)
    assert str(error.value) == f"NumberField '{variant}' is not a valid variant."


@pytest.mark.parametrize(
    ("minimum", "maximum", "error", "message"),
    [
        (0, None, ValueError, "Both 'min' and 'max' need to be defined if variant is 'slider'"),
        (None, 10, ValueError, "Both 'min' and 'max' need to be defined if variant is 'slider'"),
        (zp.Lookup("a"), 10, TypeError, "Both 'min' and 'max' need to be static if variant is 'slider'"),
        (0, _bound(10), TypeError, "Both 'min' and 'max' need to be static if variant is 'slider'"),
        (0, "10", TypeError, "Both 'min' and 'max' need to be static if variant is 'slider'"),
        (fractions.Fraction(1, 2), 1, TypeError, "Both 'min' and 'max' need to be static if variant is 'slider'"),
        (0, 10.5, None, None),
        (False, True, None, None),          # a bool counts as an int
    ],
)
def test_slider_needs_static_bounds(minimum, maximum, error, message):
    if error is None:
        assert zp.NumberField("Ratio", min=minimum, max=maximum, variant="slider")._variant == "slider"
    else:
        with pytest.raises(error) as caught_error:
            zp.NumberField("Ratio", min=minimum, max=maximum, variant="slider")
        assert str(caught_error.value) == message


# --- static validation and element dict ---------------------------------------------------------


@pytest.mark.parametrize(
    ("minimum", "maximum", "step", "message"),
    [
        (0, 10, 0.5, None),
        (0, 1.0, 0.1, None),               # the remainder lies just below the step
        (5, 5, 2, None),                   # remainder 0
        (0, 10, None, None),
        (-3, 3, 1.5, None),
        (zp.Lookup("a"), 10, 3, None),     # no order or step test with a dynamic bound
        (10, _bound(0), 3, None),
        (None, 10, 3, None),
        (fractions.Fraction(1, 2), fractions.Fraction(3, 2), fractions.Fraction(1, 2), None),
        (0, 10, 3, "Provided step not valid"),
        (0, 1, 0.3, "Provided step not valid"),
        (10, 5, None, "min is larger than max"),
        (10, 5, 3, "min is larger than max"),
        (fractions.Fraction(3, 2), 1, None, "min is larger than max"),
        ("1", 5, None, "Min or max is of type str!"),
        (0, "5", 3, "Min or max is of type str!"),
        ("9", zp.Lookup("a"), None, "Min or max is of type str!"),
    ],
)
def test_static_validation_runs_when_the_dict_is_made(minimum, maximum, step, message):
    field = zp.NumberField("Length", min=minimum, max=maximum, step=step)   # never refused here
    if message is None:
        assert field._validate_parameters() is None
        field._generate_entity_type("length")
    else:
        for _ in range(2):   # the field stays usable; the error repeats
            with pytest.raises(ValueError) as error:
                field._generate_entity_type("length")
            assert str(error.value) == message
        with pytest.raises(ValueError):
            generate(field)


def test_step_tolerance_is_read_when_validating(monkeypatch):
    field = zp.NumberField("Length", min=0, max=10, step=3)      # remainder 1
    with pytest.raises(ValueError, match="Provided step not valid"):
        field._validate_parameters()
    monkeypatch.setattr(zp, "ISCLOSE_ATOL", 1.5)
    assert field._validate_parameters() is None


@pytest.mark.parametrize("step", [0, "a", [1]])
def test_host_arithmetic_errors_pass_through(step):
    with pytest.raises(Exception) as expected:
        (10 - 0) % step
    with pytest.raises(type(expected.value)) as got:
        zp.NumberField("Length", min=0, max=10, step=step)._validate_parameters()
    assert str(got.value) == str(expected.value)


def test_element_dict():
    field = zp.NumberField("Length", prefix="≈", suffix="m", default=4, step=0.5, min=0, max=10, num_decimals=1,
                           flex=30, description="tip")
    spec = field._generate_entity_type("geometry.length", view_methods={"a": 1}, settings=object())
    assert spec == {
        "name": "geometry.length", "description": "tip", "parametrization_path": "geometry.length",
        "type": "number", "ui_name": "Length", "prefix": "≈", "suffix": "m", "options": {"min": 0, "max": 10},
        "default": 4, "num_decimals": 1, "flex": 30, "visible": None, "callback_exceptions": [], "step": 0.5,
        "variant": "standard",
    }
    assert list(spec) == ELEMENT_KEYS + ["step", "variant"]
    assert spec["callback_exceptions"] is not field._generate_entity_type("x")["callback_exceptions"]


@pytest.mark.parametrize(
    ("arguments", "options", "extra_keys"),
    [
        ({}, {}, ["variant"]),
        ({"variant": None}, {}, []),
        ({"step": 2, "variant": None}, {}, ["step"]),
        ({"min": True}, {"min": True}, ["variant"]),
        ({"min": zp.Lookup("a"), "max": 10, "step": 3}, {"max": 10}, ["step", "variant"]),
        ({"min": _bound(1), "max": zp.RowLookup("b")}, {}, ["variant"]),
        ({"min": 1.5, "max": fractions.Fraction(5, 2)}, {"min": 1.5}, ["variant"]),
    ],
)
def test_element_dict_optional_parts(arguments, options, extra_keys):
    spec = zp.NumberField("Length", **arguments)._generate_entity_type("length")
    assert spec["options"] == options and list(spec["options"]) == list(options)
    assert list(spec) == ELEMENT_KEYS + extra_keys
    assert spec["num_decimals"] is None


@pytest.mark.parametrize(("own_name", "shown"), [("stored", "stored"), (None, "a.b"), ("", "a.b")])
def test_element_dict_name(own_name, shown):
    spec = zp.NumberField("Length", own_name)._generate_entity_type("a.b")
    assert (spec["name"], spec["parametrization_path"]) == (shown, "a.b")


def test_integer_element_dict():
    spec = zp.IntegerField("Floors", min=0, max=10, step=2, default=3.5)._generate_entity_type("floors")
    assert list(spec) == ELEMENT_KEYS + ["step"]
    assert (spec["type"], spec["num_decimals"], spec["options"], spec["default"]) == (
        "integer", 0, {"min": 0, "max": 10}, 3.5)


def test_element_dict_validates_through_the_instance():
    class Lenient(zp.NumberField):
        def _validate_parameters(self):
            return None

    assert Lenient("Length", min=10, max=5)._generate_entity_type("x")["options"] == {"min": 10, "max": 5}


# --- evaluation ---------------------------------------------------------------------------------


@pytest.mark.parametrize("cls", [zp.NumberField, zp.IntegerField])
def test_static_bounds_visible(cls):
    result = generate(cls("Length", min=0, max=10))
    spec = result["parametrization"]
    assert (spec["visible"], spec["options"], spec["callback_exceptions"]) == (True, {"min": 0, "max": 10}, [])
    assert result["callback_exceptions"] == []
    assert list(result) == ["parametrization", "callback_exceptions"]
    assert list(spec) == ELEMENT_KEYS + (["variant"] if cls is zp.NumberField else [])


@pytest.mark.parametrize("visible", [False, zp.Lookup("off"), _bound(False)])
def test_invisible_field_skips_the_bounds(visible):
    calls = []
    result = generate(zp.NumberField("Length", min=_bound(1, calls), max=10, visible=visible), {"off": False})
    assert result["parametrization"]["visible"] is False
    assert result["parametrization"]["options"] == {}
    assert calls == []


def test_bound_callbacks_receive_the_entity_keywords():
    calls = []
    params = {"a": 1}
    result = generate(zp.NumberField("Length", min=_bound(2, calls), max=_bound(8.5, calls)), params)
    assert result["parametrization"]["options"] == {"min": 2, "max": 8.5}
    assert calls == [dict(params=params, **ENTITY)] * 2
    assert calls[0]["params"] is params


def test_dynamic_bounds_from_lookups():
    params = {"low": 1, "high": 2.5, "flag": True}
    field = zp.NumberField("Length", min=zp.Lookup("low"), max=zp.FunctionLookup(lambda x: x * 2, zp.Lookup("high")))
    assert generate(field, params)["parametrization"]["options"] == {"min": 1, "max": 5.0}
    with caught() as texts:
        options = generate(zp.NumberField("Length", min=zp.Lookup("flag"), max=zp.RowLookup("x")), params)
    assert options["parametrization"]["options"] == {}
    assert options["callback_exceptions"] == [] and options["parametrization"]["callback_exceptions"] == []
    assert len(texts) == 2   # warnings only: a bool is no number, a RowLookup needs a dynamic array


@pytest.mark.parametrize(
    ("error", "message"),
    [(UserError("Width must be set"), "Width must be set"), (ValueError("boom"), None), (KeyError("k"), None)],
)
@pytest.mark.parametrize("origin", ["min", "max"])
def test_failing_bound_gives_a_record_and_a_log_entry(caplog, origin, error, message):
    caplog.set_level(logging.ERROR, logger="zelvan.parametrization")
    other = "max" if origin == "min" else "min"
    field = zp.NumberField("Length", **{origin: _raises(error), other: 5})
    result = generate(field, name="group.length")
    spec = result["parametrization"]
    assert spec["options"] == {other: 5}
    assert spec["callback_exceptions"] == [{"origin": origin, "message": message}]
    assert result["callback_exceptions"] == [
        {"label": "Length", "parametrization_path": "group.length", "message": message}]
    [entry] = caplog.records
    assert (entry.name, entry.levelno, entry.getMessage()) == ("zelvan.parametrization", logging.ERROR, "")
    assert entry.exc_info[1] is error


def test_records_come_in_order_visibility_min_max(caplog):
    both = zp.NumberField("Length", min=_raises(UserError("low")), max=_raises(UserError("high")))
    result = generate(both)
    assert [r["origin"] for r in result["parametrization"]["callback_exceptions"]] == ["min", "max"]
    assert [r["message"] for r in result["callback_exceptions"]] == ["low", "high"]

    hidden = zp.NumberField("Length", visible=_raises(UserError("v")), max=_raises(UserError("high")))
    result = generate(hidden)
    spec = result["parametrization"]
    assert (spec["visible"], spec["options"]) == (None, {})
    assert spec["callback_exceptions"] == [{"origin": "visible", "message": "v"}]
    assert result["callback_exceptions"] == [{"label": "Length", "parametrization_path": "length", "message": "v"}]


def test_inside_a_dynamic_array():
    params = {"rows": [{"top": 5, "show": True}, {"top": 7, "show": False}, {"top": 9, "show": True}]}
    field = zp.NumberField("Depth", min=zp.RowLookup("top"), max=_raises(UserError("no max")),
                           visible=zp.RowLookup("show"))
    result = generate(field, params, name="depth", dynamic_array_name="rows")
    spec = result["parametrization"]
    assert spec["visible"] == [True, False, True]
    assert spec["options"] == {"min": [5, 7, 9]}
    assert spec["callback_exceptions"] == [{"origin": "max", "message": "no max"}]
    assert result["callback_exceptions"] == []    # the dynamic array reports its rows' records itself


@pytest.mark.parametrize("rows", [[], None])
def test_dynamic_array_without_rows_skips_the_bounds(rows):
    calls = []
    result = generate(zp.NumberField("Depth", min=_bound(1, calls)), {"rows": rows}, dynamic_array_name="rows")
    assert (result["parametrization"]["visible"], result["parametrization"]["options"]) == ([], {})
    assert calls == []


def test_a_visible_list_of_false_still_evaluates_the_bounds():
    params = {"rows": [{"show": False}, {"show": False}]}
    field = zp.NumberField("Depth", min=3, visible=zp.RowLookup("show"))
    spec = generate(field, params, dynamic_array_name="rows")["parametrization"]
    assert (spec["visible"], spec["options"]) == ([False, False], {"min": 3})


def test_evaluation_keeps_key_positions_and_replaces_static_options():
    field = zp.NumberField("Length", min=0, max=10, step=1, visible=zp.Lookup("show"))
    spec = generate(field, {"show": False})["parametrization"]
    assert list(spec) == ELEMENT_KEYS + ["step", "variant"]
    assert spec["options"] == {}


def test_handler_dispatch_through_the_instance():
    calls = []

    class Traced(zp.NumberField):
        @classmethod
        def _handle_visible_constraint(cls, constraint, params, dynamic_array_name=None, **keywords):
            calls.append(("visible", constraint, dynamic_array_name, keywords))
            return [True], None

        def _handle_min_max_constraint(self, params, dynamic_array_name=None, *, origin, **keywords):
            calls.append((origin, dynamic_array_name, keywords))
            return (origin.upper(), {"origin": origin, "message": None}) if origin == "max" else (None, None)

    result = generate(Traced("Length", visible="sentinel"), {"rows": [{}]}, dynamic_array_name="rows")
    assert calls == [("visible", "sentinel", "rows", ENTITY), ("min", "rows", ENTITY), ("max", "rows", ENTITY)]
    assert result["parametrization"]["options"] == {"max": "MAX"}
    assert result["parametrization"]["callback_exceptions"] == [{"origin": "max", "message": None}]


@pytest.mark.parametrize(
    "make", [lambda: (1, None, 2), lambda: (1,), lambda: None, lambda: 5, lambda: "a", lambda: [3, None],
             lambda: iter([4, None])],
)
def test_handler_results_unpack_like_python(make):
    class Odd(zp.NumberField):
        def _handle_min_constraint(self, *args, **kwargs):
            return make()

    try:
        minimum, record = make()
    except Exception as error:
        expected = error
    else:
        expected = None
    if expected is None:
        assert generate(Odd("Length", max=None))["parametrization"]["options"] == {"min": minimum}
    else:
        with pytest.raises(type(expected)) as got:
            generate(Odd("Length"))
        assert str(got.value) == str(expected)


@pytest.mark.parametrize(("origin", "bound"), [("min", 2), ("max", 9)])
def test_handle_min_max_constraint(origin, bound):
    field = zp.NumberField("Length", min=2, max=9)
    assert field._handle_min_max_constraint({}, origin=origin, **ENTITY) == (bound, None)
    handler = field._handle_min_constraint if origin == "min" else field._handle_max_constraint
    assert handler({}, **ENTITY) == (bound, None)


@pytest.mark.parametrize("origin", ["MIN", None, "visible"])
def test_handle_min_max_constraint_refuses_other_origins(origin):
    with pytest.raises(ValueError) as error:
        zp.NumberField("Length", min=_raises(UserError("x")))._handle_min_max_constraint({}, origin=origin, **ENTITY)
    assert str(error.value) == "'origin' should be 'min' or 'max'"


def test_min_and_max_handlers_delegate_with_their_origin():
    calls = []

    class Traced(zp.NumberField):
        def _handle_min_max_constraint(self, *args, **kwargs):
            calls.append((args, kwargs))
            return "result"

    field = Traced("Length")
    assert field._handle_min_constraint("p", "rows", **ENTITY) == "result"
    assert field._handle_max_constraint("p", **ENTITY) == "result"
    assert calls == [(("p", "rows"), dict(origin="min", **ENTITY)), (("p", None), dict(origin="max", **ENTITY))]


def test_bound_handler_evaluates_through_the_instance():
    class Traced(zp.NumberField):
        @classmethod
        def _get_min_max(cls, constraint, params, dynamic_array_name=None, **keywords):
            return (constraint, params, dynamic_array_name, keywords)

    assert Traced("Length", min="m")._handle_min_max_constraint("p", "rows", origin="min", **ENTITY) == (
        ("m", "p", "rows", ENTITY), None)


def test_missing_dynamic_array_key_gives_a_record(caplog):
    field = zp.NumberField("Depth", visible=True, min=zp.RowLookup("top"))
    bound, record = field._handle_min_max_constraint({"other": []}, "rows", origin="min", **ENTITY)
    assert (bound, record) == (None, {"origin": "min", "message": None})
    assert len(caplog.records) == 1


def test_logger_is_looked_up_at_call_time(monkeypatch):
    logged = []

    class Logger:
        def exception(self, message, **kwargs):
            logged.append((message, kwargs))

    monkeypatch.setattr(zp, "logger", Logger())
    error = UserError("x")
    zp.NumberField("Length", min=_raises(error))._handle_min_constraint({}, **ENTITY)
    assert logged == [("", {"exc_info": error})]


def test_exceptions_outside_exception_propagate():
    with pytest.raises(KeyboardInterrupt):
        generate(zp.NumberField("Length", max=_raises(KeyboardInterrupt())))


def test_warning_turned_into_an_error_becomes_a_record(caplog):
    field = zp.NumberField("Length", min=zp.RowLookup("x"))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        result = generate(field)
    assert result["parametrization"]["callback_exceptions"] == [{"origin": "min", "message": None}]
    assert isinstance(caplog.records[0].exc_info[1], UserWarning)
