"""Choice fields: the base `_SelectField` (options, element dict, evaluation) and `OptionField`,
`MultiSelectField` and `AutocompleteField`."""

import inspect
import logging
import re
import warnings

import pytest

import zelvan.parametrization as zp
from zelvan.errors import UserError, _ParamNotFoundError

from support.helpers import caught, raising

ENTITY = {"entity_id": 7, "entity_name": "Bridge", "workspace_id": 3}
FIELDS = [zp.OptionField, zp.MultiSelectField, zp.AutocompleteField]
OPTIONS_ANNOTATION = "\"Union[list[Union[float, str, 'OptionListElement']], Callable]\""

CANNOT_CONVERT = "Cannot convert option to `OptionListElement` (will be ignored): "
DUPLICATE = "There is a duplicate option in selection field {}: {}, only the first option is used."
MIXED = "Mixed types are used in selection field {}: {}"
ROWS = ("Callback function '{}' used to set the options of a selection field within a dynamic array does not "
        "evaluate to the correct amount of rows. Options of first row will be set for each row.")
SIGNATURE = "Signature of callback function '{}' in field '{}' should be of format func(..., **kwargs)"
NOT_A_LIST = "Use explicit option list or function"

BASE_KEYS = ["name", "description", "parametrization_path", "type", "ui_name", "prefix", "suffix", "options",
             "default", "multiple", "flex", "visible", "callback_exceptions"]


def refusal(value):
    """The message with which `OptionListElement` refuses `value`."""
    with pytest.raises((ValueError, TypeError)) as info:
        zp.OptionListElement(value)
    return str(info.value)


def option(value, label=None, visible=True):
    return {"label": str(value) if label is None else label, "value": value, "visible": visible}


def returning(result, name="get_options"):
    calls = []

    def callback(**kwargs):
        calls.append(kwargs)
        return result

    callback.__name__ = name
    callback.calls = calls
    return callback


def generate(field, params=None, dynamic_array_name=None, name="choice"):
    return field._generate(name, {} if params is None else params, dynamic_array_name=dynamic_array_name, **ENTITY)


# --------------------------------------------------------------------------- #
# Class shape and signatures                                                  #
# --------------------------------------------------------------------------- #


def test_select_field_members_and_kinds():
    members = [name for name in zp._SelectField.__dict__ if not name.startswith("__") or name == "__init__"]
    assert [name for name in members if name != "_abc_impl"] == [
        "__init__", "_type", "_generate_entity_type", "_generate", "_sanitize_and_check_options",
        "_handle_options_constraint",
    ]
    assert type(zp._SelectField.__dict__["_sanitize_and_check_options"]) is staticmethod
    assert type(zp._SelectField.__dict__["_type"]) is property
    assert zp._SelectField.__abstractmethods__ == frozenset({"_type"})
    assert zp._SelectField._type.fget(None) is None
    with pytest.raises(TypeError, match="abstract"):
        zp._SelectField(ui_name="x", name=None, prefix=None, suffix=None, options=[], default=None, flex=None,
                        visible=True)


@pytest.mark.parametrize(
    ("cls", "own", "kind"),
    [
        (zp.OptionField, ["_type", "__init__", "_generate_entity_type"], "select"),
        (zp.MultiSelectField, ["_type", "__init__"], "select"),
        (zp.AutocompleteField, ["_type", "__init__"], "autocomplete"),
    ],
)
def test_concrete_classes(cls, own, kind):
    assert cls.__bases__ == (zp._SelectField,)
    assert [name for name in cls.__dict__ if name in ("_type", "__init__", "_generate_entity_type", "_generate")] == own
    assert cls._type == kind
    assert cls.__doc__ and cls.__init__.__doc__
    assert cls("x", ["a"])._type == kind


def test_multiple_select_alias():
    assert zp.MultipleSelectField is zp.MultiSelectField
    assert "MultipleSelectField" not in zp.__all__


@pytest.mark.parametrize(
    ("function", "text"),
    [
        (zp._SelectField.__init__, "(self, *, ui_name: 'str', name: 'Optional[str]', prefix: 'Optional[str]', "
         f"suffix: 'Optional[str]', options: {OPTIONS_ANNOTATION}, "
         "default: 'Optional[Union[list[Union[float, str]], float, str]]', flex: 'Optional[int]', "
         "visible: 'VisibleType', multiple: 'bool' = True, description: 'str' = None)"),
        (zp._SelectField._generate_entity_type, "(self, name: 'str', **__) -> 'dict'"),
        (zp._SelectField._generate, "(self, name: 'str', params: 'Munch', *, entity_id: 'int', entity_name: 'str', "
         "workspace_id: 'int', dynamic_array_name: 'str' = None) -> 'dict[str, Any]'"),
        (zp._SelectField._sanitize_and_check_options, "(options: \"list[Union[float, str, 'OptionListElement']]\", "
         "field_name: 'str' = '') -> \"list['OptionListElement']\""),
        (zp._SelectField._handle_options_constraint, "(self, params: 'Munch', dynamic_array_name: 'str' = None, *, "
         "entity_id: 'int', entity_name: 'str', workspace_id: 'int') -> 'tuple[list, Optional[dict]]'"),
        (zp.OptionField.__init__, f"(self, ui_name: 'str', options: {OPTIONS_ANNOTATION}, name: 'str' = None, "
         "prefix: 'str' = None, suffix: 'str' = None, default: 'Union[float, str]' = None, "
         "visible: 'VisibleType' = True, flex: 'int' = None, *, description: 'str' = None, "
         "variant: 'str' = 'standard', autoselect_single_option: 'bool' = False)"),
        (zp.OptionField._generate_entity_type, "(self, name: 'str', **__) -> 'dict'"),
        (zp.MultiSelectField.__init__, f"(self, ui_name: 'str', options: {OPTIONS_ANNOTATION}, name: 'str' = None, "
         "prefix: 'str' = None, suffix: 'str' = None, default: 'list[Union[float, str]]' = None, "
         "visible: 'VisibleType' = True, flex: 'int' = None, *, description: 'str' = None)"),
        (zp.AutocompleteField.__init__, f"(self, ui_name: 'str', options: {OPTIONS_ANNOTATION}, name: 'str' = None, "
         "prefix: 'str' = None, suffix: 'str' = None, default: 'Union[float, str]' = None, "
         "visible: 'VisibleType' = True, flex: 'int' = None, *, description: 'str' = None)"),
    ],
    ids=lambda value: getattr(value, "__qualname__", ""),
)
def test_signatures(function, text):
    assert str(inspect.signature(function)) == text


def test_docstrings():
    for member in (zp._SelectField._sanitize_and_check_options, zp._SelectField._handle_options_constraint,
                   zp._SelectField._type):
        assert member.__doc__
    assert "import zelvan as zln" in zp.OptionField.__doc__


# A def with the constructor's layout, for the interpreter's own argument errors.
_REFERENCE = """
class {0}:
    def __init__(self, ui_name, options, name=None, prefix=None, suffix=None, default=None, visible=True,
                 flex=None, *, description=None{1}):
        pass
"""


@pytest.mark.parametrize(
    ("cls", "extra"),
    [
        (zp.OptionField, ", variant='standard', autoselect_single_option=False"),
        (zp.MultiSelectField, ""),
        (zp.AutocompleteField, ""),
    ],
)
@pytest.mark.parametrize(
    ("args", "kwargs"),
    [
        (("x", ["a"]), {"multiple": True}),
        (("x",), {}),
        (("x", ["a"], None, None, None, None, True, None, "too many"), {}),
        (("x", ["a"]), {"ui_name": "y"}),
    ],
    ids=["multiple", "too-few", "too-many", "twice"],
)
def test_argument_errors_are_the_interpreters(cls, extra, args, kwargs):
    namespace = {}
    exec(_REFERENCE.format(cls.__name__, extra), namespace)
    with pytest.raises(TypeError) as theirs:
        namespace[cls.__name__](*args, **kwargs)
    with pytest.raises(TypeError) as ours:
        cls(*args, **kwargs)
    assert str(ours.value) == str(theirs.value)


def test_eight_positional_arguments_are_accepted():
    visible = zp.Lookup("show")
    field = zp.OptionField("x", ["a"], "n", "p", "s", "a", visible, 50)
    assert (field._name, field._prefix, field._suffix, field._default, field._visible, field._flex) == (
        "n", "p", "s", "a", visible, 50)


# --------------------------------------------------------------------------- #
# Constructor: the option source                                              #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize(
    "options", [("a", "b"), {"a", "b"}, {"a": 1}, "ab", None, 3], ids=["tuple", "set", "dict", "str", "None", "int"])
@pytest.mark.parametrize("cls", FIELDS)
def test_options_that_are_neither_list_nor_callable(cls, options):
    with pytest.raises(TypeError) as info:
        cls("x", options)
    assert str(info.value) == NOT_A_LIST


def test_list_subclass_is_a_list():
    class Options(list):
        pass

    field = zp.OptionField("x", Options(["a", "b"]))
    assert [o.value for o in field._options] == ["a", "b"]
    assert field._dynamic_options is None
    assert type(field._options) is list


def _only_params(params):
    return []


def _other_collector(params, **options):
    return []


@pytest.mark.parametrize("callback", [_only_params, _other_collector, lambda **kw: []])
@pytest.mark.parametrize("cls", FIELDS)
def test_options_callback_without_kwargs_is_refused(cls, callback):
    with pytest.raises(TypeError) as info:
        cls("Material", callback)
    assert str(info.value) == SIGNATURE.format(callback.__name__, "Material")


@pytest.mark.parametrize("cls", FIELDS)
def test_options_callback_with_kwargs(cls):
    def get_options(params, **kwargs):
        return []

    field = cls("x", get_options)
    assert field._dynamic_options is get_options
    assert field._options == []


def test_signature_failure_propagates():
    class Unsigned:
        __signature__ = "not a signature"

        def __call__(self, **kwargs):
            return []

    # What inspect raises differs between interpreters (and names the object).
    options = Unsigned()
    with pytest.raises(Exception) as theirs:
        inspect.signature(options)
    with pytest.raises(type(theirs.value)) as ours:
        zp.OptionField("x", options)
    assert str(ours.value) == str(theirs.value)


@pytest.mark.parametrize("cls", FIELDS)
def test_field_checks_come_before_the_options(cls):
    with pytest.raises(ValueError, match="exceeds the maximum"):
        cls("x", ("a",), description="d" * 201)
    with pytest.raises(TypeError) as info:
        cls("x", ("a",), visible=_only_params)
    assert str(info.value) == SIGNATURE.format("_only_params", "x")


def test_base_sets_attributes_in_order():
    field = zp.AutocompleteField("x", ["a"], name="n", prefix="p", suffix="s", default="a", visible=False,
                                 flex=40, description="d")
    assert list(vars(field)) == ["_ui_name", "_visible", "_description", "_flex", "_name", "_prefix", "_suffix",
                                 "_default", "_multiple", "_options", "_dynamic_options"]
    assert (field._multiple, field._description) == (False, "d")


# --------------------------------------------------------------------------- #
# Sanitising the options                                                      #
# --------------------------------------------------------------------------- #


def test_values_that_cannot_become_options_are_dropped():
    with caught() as texts:
        field = zp.OptionField("x", ["a", "", True, None])
    assert [o.value for o in field._options] == ["a"]
    assert texts == [CANNOT_CONVERT + refusal(v) for v in ("", True, None)]


def test_duplicates_keep_the_first_and_mixed_types_warn_last():
    with caught() as texts:
        field = zp.OptionField("Values", [1, 1.0, "1"])
    assert [(o.value, type(o.value)) for o in field._options] == [(1, int), ("1", str)]
    assert texts == [DUPLICATE.format("Values", 1.0), MIXED.format("Values", set([float, str]))]


def test_element_stays_the_same_object_and_shadows_a_later_text():
    element = zp.OptionListElement("a", "Apple")
    with caught() as texts:
        field = zp.MultiSelectField("Fruit", [element, "a", "b"])
    assert field._options[0] is element
    assert [o.value for o in field._options] == ["a", "b"]
    assert texts == [DUPLICATE.format("Fruit", "a")]


def test_empty_list_gives_no_options_and_no_warnings():
    with caught() as texts:
        field = zp.OptionField("x", [])
        evaluated = generate(field)
    assert field._options == [] and field._dynamic_options is None
    assert evaluated["parametrization"]["options"] == []
    assert texts == []


def test_sanitiser_as_a_static_method():
    sanitize = zp._SelectField._sanitize_and_check_options
    with caught() as texts:
        options = sanitize(x for x in (2, 3, 2))  # any iterable; the field name defaults to ""
    assert [o.value for o in options] == [2, 3]
    assert texts == [DUPLICATE.format("", 2)]


def test_other_errors_of_the_conversion_propagate():
    class Broken:
        def __eq__(self, other):
            raise RuntimeError("no comparison")

    with pytest.raises(RuntimeError, match="no comparison"):
        zp.OptionField("x", ["a", Broken()])


def test_conversion_warning_under_an_error_filter_carries_the_refusal():
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        with pytest.raises(UserWarning) as info:
            zp.OptionField("x", [""])
    assert isinstance(info.value.__context__, ValueError)


def test_mixed_types_warn_at_construction_and_at_every_evaluation():
    with caught() as texts:
        field = zp.OptionField("Mixed", ["a", 2])
        generate(field)
        generate(field)
    assert texts == [MIXED.format("Mixed", set([str, float]))] * 3


def test_subclass_sanitiser_is_used_at_construction_and_evaluation():
    calls = []

    class Traced(zp.OptionField):
        @staticmethod
        def _sanitize_and_check_options(options, field_name=""):
            calls.append(field_name)
            return zp._SelectField._sanitize_and_check_options(options, field_name)

    generate(Traced("Traced", ["a"]))
    assert calls == ["Traced", "Traced"]


# --------------------------------------------------------------------------- #
# Element dicts                                                               #
# --------------------------------------------------------------------------- #


def test_option_field_dict_with_all_defaults():
    entity = zp.OptionField("Material", ["a", "b"])._generate_entity_type("group.material")
    assert entity == {
        "name": "group.material", "description": None, "parametrization_path": "group.material",
        "type": "select", "ui_name": "Material", "prefix": None, "suffix": None, "options": [], "default": None,
        "multiple": False, "flex": None, "visible": None, "callback_exceptions": [], "variant": "standard",
        "autoselect_single_option": False,
    }
    assert list(entity) == BASE_KEYS + ["variant", "autoselect_single_option"]


@pytest.mark.parametrize(
    ("cls", "kind", "multiple"),
    [(zp.MultiSelectField, "select", True), (zp.AutocompleteField, "autocomplete", False)],
)
def test_base_dicts(cls, kind, multiple):
    field = cls("Label", lambda **kwargs: ["a"], name="stored", prefix="p", suffix="s", default="a", flex=30,
                description="tip")
    entity = field._generate_entity_type("path", view_methods={}, settings=None)
    assert list(entity) == BASE_KEYS
    assert entity == {
        "name": "stored", "description": "tip", "parametrization_path": "path", "type": kind, "ui_name": "Label",
        "prefix": "p", "suffix": "s", "options": [], "default": "a", "multiple": multiple, "flex": 30,
        "visible": None, "callback_exceptions": [],
    }


def test_dict_is_new_at_every_call_and_falsy_name_falls_back():
    field = zp.OptionField("x", ["a"], name="", variant="radio", autoselect_single_option=1)
    first, second = field._generate_entity_type("p"), field._generate_entity_type("p")
    assert first is not second and first["options"] is not second["options"]
    assert first["name"] == "p"
    assert (first["variant"], first["autoselect_single_option"]) == ("radio", 1)


@pytest.mark.parametrize(
    ("default", "expected"), [(None, []), ([], []), ("", []), (0, []), (False, []), ("a", "a"), (["a"], ["a"])]
)
def test_multi_select_default(default, expected):
    field = zp.MultiSelectField("x", ["a"], default=default)
    assert field._generate_entity_type("p")["default"] == expected
    if expected:
        assert field._default is default


def test_multi_select_empty_defaults_are_not_shared():
    first, second = zp.MultiSelectField("x", ["a"]), zp.MultiSelectField("y", ["a"])
    assert first._default == [] and first._default is not second._default


# --------------------------------------------------------------------------- #
# Variants                                                                    #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize("variant", ["standard", "radio", "radio-inline"])
def test_valid_variants(variant):
    assert zp.OptionField("x", ["a"], variant=variant)._variant == variant


@pytest.mark.parametrize("variant", ["slider", None, "Radio", 1])
def test_invalid_variants(variant):
    with pytest.raises(ValueError) as info:
        zp.OptionField("x", ["a"], variant=variant)
    assert str(info.value) == f"OptionField '{variant}' is not a valid variant."


def test_options_are_checked_before_the_variant():
    with pytest.raises(TypeError) as info:
        zp.OptionField("x", ("a",), variant="slider")
    assert str(info.value) == NOT_A_LIST
    with caught() as texts, pytest.raises(ValueError):
        zp.OptionField("x", [""], variant="slider")
    assert texts == [CANNOT_CONVERT + refusal("")]


# --------------------------------------------------------------------------- #
# Evaluation                                                                  #
# --------------------------------------------------------------------------- #


def test_fixed_options_with_their_own_visibility():
    with caught() as texts:
        field = zp.OptionField("Fruit", [zp.OptionListElement("apple", "Apple"),
                                         zp.OptionListElement("pear", visible=zp.Lookup("show_pear")), 3])
        evaluated = generate(field, {"show_pear": False}, name="fruit")
    assert texts == [MIXED.format("Fruit", set([str, float]))] * 2
    entity = evaluated["parametrization"]
    assert entity["options"] == [option("apple", "Apple"), option("pear", visible=False), option(3)]
    assert entity["visible"] is True and entity["callback_exceptions"] == []
    assert list(entity) == BASE_KEYS + ["variant", "autoselect_single_option"]
    assert evaluated == {"parametrization": entity, "callback_exceptions": []}


def test_callback_gets_the_four_keywords_and_its_result_is_not_stored():
    callback = returning(["b", "a"])
    params = {"x": 1}
    field = zp.AutocompleteField("x", callback)
    assert generate(field, params)["parametrization"]["options"] == [option("b"), option("a")]
    assert callback.calls == [dict(params=params, **ENTITY)]
    assert callback.calls[0]["params"] is params
    assert field._options == []


def test_options_visibility_callbacks_get_fixed_entity_stand_ins():
    seen = []

    def visible(**kwargs):
        seen.append((kwargs["entity_id"], kwargs["entity_name"], kwargs["workspace_id"]))
        return True

    generate(zp.OptionField("x", [zp.OptionListElement("a", visible=visible)]))
    assert seen == [(1, "entity", 1)]


@pytest.mark.parametrize(
    ("error", "message"),
    [(UserError("Pick a material first"), "Pick a material first"), (ValueError("internal"), None)],
    ids=["user-error", "other"],
)
def test_failing_callback_gives_empty_options_a_record_and_a_log_entry(caplog, error, message):
    field = zp.MultiSelectField("Material", raising(error))
    with caplog.at_level(logging.ERROR, logger="zelvan.parametrization"):
        evaluated = generate(field, name="group.material")
    entity = evaluated["parametrization"]
    assert entity["options"] == [] and entity["visible"] is True
    assert entity["callback_exceptions"] == [{"origin": "options", "message": message}]
    assert evaluated["callback_exceptions"] == [
        {"label": "Material", "parametrization_path": "group.material", "message": message}]
    [record] = [r for r in caplog.records if r.name == "zelvan.parametrization"]
    assert record.getMessage() == "" and record.exc_info[1] is error


def test_options_record_precedes_the_visibility_record():
    field = zp.OptionField("x", raising(UserError("options")), visible=raising(UserError("visible")))
    evaluated = generate(field)
    assert evaluated["parametrization"]["callback_exceptions"] == [
        {"origin": "options", "message": "options"}, {"origin": "visible", "message": "visible"}]
    assert [r["message"] for r in evaluated["callback_exceptions"]] == ["options", "visible"]
    assert evaluated["parametrization"]["visible"] is None


def test_exceptions_that_are_not_exceptions_propagate():
    class Stop(BaseException):
        pass

    with pytest.raises(Stop):
        generate(zp.OptionField("x", raising(Stop())))


def test_list_of_lists_outside_an_array_warns_per_inner_list():
    field = zp.OptionField("x", returning([["a"], ["b"]]))
    with caught() as texts:
        evaluated = generate(field)
    assert evaluated["parametrization"]["options"] == []
    assert texts == [CANNOT_CONVERT + refusal(["a"])] * 2


def test_result_that_cannot_be_iterated_propagates():
    with pytest.raises(TypeError) as ours:
        generate(zp.OptionField("x", returning(None)))
    with pytest.raises(TypeError) as theirs:
        iter(None)
    assert str(ours.value) == str(theirs.value)


@pytest.mark.parametrize(
    ("outcome", "statement"),
    [((1, 2, 3), "a, b = (1, 2, 3)"), ((1,), "a, b = (1,)"), (5, "a, b = 5"), ([[], None], None)],
    ids=["three", "one", "number", "list"],
)
def test_handler_outcome_is_unpacked_as_python_does(outcome, statement):
    class Custom(zp.OptionField):
        def _handle_options_constraint(self, params, dynamic_array_name=None, **kwargs):
            return outcome

    if statement is None:
        assert generate(Custom("x", ["a"]))["parametrization"]["options"] == []
        return
    with pytest.raises((TypeError, ValueError)) as theirs:
        exec(statement)
    with pytest.raises(type(theirs.value)) as ours:
        generate(Custom("x", ["a"]))
    assert str(ours.value) == str(theirs.value)


def test_handler_is_called_through_the_instance_with_keywords():
    seen = []

    class Custom(zp.OptionField):
        def _handle_options_constraint(self, params, dynamic_array_name=None, *, entity_id, entity_name,
                                       workspace_id):
            seen.append((params, dynamic_array_name, entity_id, entity_name, workspace_id))
            return ["custom"], None

    params = {"rows": []}
    evaluated = generate(Custom("x", ["a"]), params, dynamic_array_name="rows")
    assert seen == [(params, "rows", 7, "Bridge", 3)]
    assert evaluated["parametrization"]["options"] == ["custom"]


# --------------------------------------------------------------------------- #
# Evaluation inside a dynamic array                                           #
# --------------------------------------------------------------------------- #

ROWS_PARAMS = {"layers": [{"n": 1}, {"n": 2}, {"n": 3}], "group": {"rows": [{}, {}]}}


def test_one_list_per_row():
    field = zp.OptionField("x", returning([["a"], ["b", "c"], []]))
    with caught() as texts:
        evaluated = generate(field, ROWS_PARAMS, "layers")
    entity = evaluated["parametrization"]
    assert entity["options"] == [[option("a")], [option("b"), option("c")], []]
    assert entity["visible"] == [True, True, True]
    assert entity["callback_exceptions"] == [] and evaluated["callback_exceptions"] == []
    assert texts == []


def test_wrong_number_of_rows_falls_back_on_the_first_row():
    field = zp.OptionField("x", returning([["a", "b"], ["c"]], name="per_row"))
    with caught() as texts:
        evaluated = generate(field, ROWS_PARAMS, "layers")
    entity = evaluated["parametrization"]
    assert entity["options"] == [option("a"), option("b")]
    assert entity["callback_exceptions"] == [{"origin": "options", "message": None}]
    assert evaluated["callback_exceptions"] == []
    assert texts == [ROWS.format("per_row")]


def test_dotted_array_key_and_flat_options_inside_an_array():
    per_row = zp.OptionField("x", returning([["a"], ["b"]]))
    assert generate(per_row, ROWS_PARAMS, "group.rows")["parametrization"]["options"] == [[option("a")],
                                                                                          [option("b")]]
    flat = zp.OptionField("x", returning(["a", "b"]))
    assert generate(flat, ROWS_PARAMS, "layers")["parametrization"]["options"] == [option("a"), option("b")]
    fixed = zp.OptionField("x", ["a"])
    assert generate(fixed, ROWS_PARAMS, "layers")["parametrization"]["options"] == [option("a")]


def test_per_row_options_see_the_whole_parameter_set():
    seen = []

    def visible(**kwargs):
        seen.append(kwargs["params"])
        return True

    field = zp.OptionField("x", returning([[zp.OptionListElement("a", visible=visible)]] * 3))
    generate(field, ROWS_PARAMS, "layers")
    assert seen == [ROWS_PARAMS] * 3


def test_only_the_first_element_decides_per_row_mode():
    field = zp.OptionField("x", returning(["a", ["b"]]))
    with caught() as texts:
        options = generate(field, ROWS_PARAMS, "layers")["parametrization"]["options"]
    assert options == [option("a")]
    assert texts == [CANNOT_CONVERT + refusal(["b"])]


def test_failure_inside_an_array_is_reported_by_the_array():
    field = zp.OptionField("x", raising(UserError("no options")))
    evaluated = generate(field, ROWS_PARAMS, "layers")
    assert evaluated["parametrization"]["options"] == []
    assert evaluated["parametrization"]["callback_exceptions"] == [{"origin": "options", "message": "no options"}]
    assert evaluated["callback_exceptions"] == []


def test_missing_array_key_is_not_caught_by_the_options_step():
    field = zp.OptionField("x", returning([["a"]]))
    with pytest.raises(_ParamNotFoundError) as info:
        generate(field, ROWS_PARAMS, "missing")
    assert info.value._key == "missing"


@pytest.mark.parametrize(
    ("rows", "expression"),
    [(5, "len(5)"), (None, "len(None)")],
)
def test_rows_without_a_length_propagate(rows, expression):
    field = zp.OptionField("x", returning([["a"]]))
    with pytest.raises(TypeError) as theirs:
        eval(expression)
    with pytest.raises(TypeError) as ours:
        field._handle_options_constraint({"rows": rows}, "rows", **ENTITY)
    assert str(ours.value) == str(theirs.value)


def test_inner_item_that_cannot_be_iterated_propagates():
    field = zp.OptionField("x", returning([["a"], 5, ["b"]]))
    with pytest.raises(TypeError) as theirs:
        iter(5)
    with pytest.raises(TypeError) as ours:
        generate(field, ROWS_PARAMS, "layers")
    assert str(ours.value) == str(theirs.value)


def test_handle_options_constraint_directly():
    field = zp.OptionField("x", ["a"])
    result = field._handle_options_constraint({}, **ENTITY)
    assert type(result) is tuple and result == ([option("a")], None)
    result = zp.OptionField("x", raising(UserError("m")))._handle_options_constraint({}, None, **ENTITY)
    assert result == ([], {"origin": "options", "message": "m"})
    assert list(result[1]) == ["origin", "message"]
