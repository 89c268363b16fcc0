"""The table input: declaration, columns, definition checks and evaluation."""

import inspect
import logging


import pytest

import zelvan.parametrization as zp
from support.helpers import caught
from support.fields import failing, show

IDS = {"entity_id": 7, "entity_name": "Bridge", "workspace_id": 3}
TABLE_KEYS = ["name", "description", "parametrization_path", "type", "ui_name", "options", "default",
              "column_fields", "visible", "callback_exceptions"]

DEFAULT = "Setting default values of a field within a table is not supported. Default of table field '{}' will be ignored."
FLEX = "Setting a flex value of a field within a table is not supported. Flex of table field '{}' will be ignored."
MIN = ("Setting a minimum value of a field within a table is not supported. Min. boundary of table field '{}' will "
       "be ignored.")
MAX = ("Setting a maximum value of a field within a table is not supported. Max. boundary of table field '{}' will "
       "be ignored.")
VISIBLE = ("Setting visibility of a field within a table is not supported. Visibility of table field '{}' will be "
           "ignored.")
OPTION_VISIBLE = ("Setting visibility of an OptionListElement within a table is not supported. Visibility of table "
                  "field '{}' options will be ignored.")
UNSUPPORTED = "Field of type '{}' not allowed in a table, '{}' will be ignored."
NUMERIC = ("Consider fixing field '{}': Using a number as an option value within a table can lead to unexpected "
           "behavior when copy-pasting data. Using a string value instead will behave most robust.")
NO_COLUMNS = "No columns defined on table '{}'!"
DOTTED = ("Setting 'name' using dot-notation of a field within a table is not supported. Please fix field '{}'.")
AUTOSELECT = ("Setting 'autoselect_single_option=True' for an OptionField within a table is not supported. Please "
              "fix field '{}'.")


def loads_table(**kwargs):
    table = zp.Table("Loads", **kwargs)
    table.case = zp.TextField("Load case")
    table.magnitude = zp.NumberField("Magnitude", suffix="kN")
    return table


def evaluate(table, name="loads", params=None, **kwargs):
    return table._generate(name, {} if params is None else params, **IDS, **kwargs)


# --------------------------------------------------------------------------- #
# Declaration and construction                                                #
# --------------------------------------------------------------------------- #


def test_class_declaration():
    assert zp.Table.__bases__ == (zp.Field, zp._AttrGroup)
    assert [c.__name__ for c in zp.Table.__mro__] == ["Table", "Field", "_Field", "ABC", "_AttrGroup", "object"]
    assert zp.Table._type == "table"
    assert zp.Table._SUPPORTED_FIELDS == {zp.TextField, zp.NumberField, zp.IntegerField, zp.BooleanField,
                                          zp.OptionField, zp.AutocompleteField}
    assert [n for n in vars(zp.Table) if not n.startswith("__") and n != "_abc_impl"] == [
        "_type", "_SUPPORTED_FIELDS", "_validate_column", "_generate_entity_type", "_generate"]
    assert list(vars(zp.Table)).index("__init__") < list(vars(zp.Table)).index("_validate_column")
    assert zp.TableInput is zp.Table and "TableInput" not in zp.__all__ and "Table" in zp.__all__
    assert "table" not in zp._FIELD_TYPE_MAPPING
    assert not hasattr(zp.Table, "_serialize_param") and not hasattr(zp.Table, "_deserialize_param")
    assert zp.Table.__doc__ and zp.Table.__init__.__doc__


def test_signatures_match_python_definitions():
    def __init__(self, ui_name: "str", name: "str" = None, *, default: "list[dict]" = None,
                 visible: "VisibleType" = True, description: "str" = None):
        pass

    def _generate_entity_type(self, name: "str", *, view_methods: "Optional[OrderedDict]" = None,
                              settings: "Optional[_EntityTypeSettings]" = None) -> "dict":
        pass

    def _generate(self, name: "str", params: "Munch", *, entity_id: "int", entity_name: "str",
                  workspace_id: "int", dynamic_array_name: "str" = None) -> "dict[str, Any]":
        pass

    for python in (__init__, _generate_entity_type, _generate):
        native = getattr(zp.Table, python.__name__)
        assert inspect.signature(native) == inspect.signature(python)
    assert zp.Table._validate_column.__annotations__ == {"field_name": "str", "return": "None"}


class Table:
    """A plain-Python constructor with the same signature, for the interpreter's own argument errors."""

    def __init__(self, ui_name, name=None, *, default=None, visible=True, description=None):
        pass


@pytest.mark.parametrize(("args", "kwargs"), [(("Loads", "n", "x"), {}), (("Loads",), {"label": 1}), ((), {})])
def test_argument_errors_are_the_interpreters(args, kwargs):
    with pytest.raises(TypeError) as python:
        Table(*args, **kwargs)
    with pytest.raises(TypeError) as native:
        zp.Table(*args, **kwargs)
    assert str(native.value) == str(python.value)


def test_construction_state():
    rows = [{"anything": 1}]
    table = zp.Table("Loads", "my_loads", default=rows, visible=show, description="Loads on the deck")
    assert list(table._attrs) == ["_ui_name", "_visible", "_description", "_flex", "_name", "_prefix", "_suffix",
                                  "_default"]
    assert table._default is rows
    assert (table._ui_name, table._name, table._visible, table._description) == ("Loads", "my_loads", show,
                                                                                 "Loads on the deck")
    assert table._flex is table._prefix is table._suffix is None
    assert "_default" not in vars(table)


@pytest.mark.parametrize("default", [None, [], (), ""])
def test_falsy_default_becomes_a_new_empty_list(default):
    first, second = zp.Table("A", default=default), zp.Table("B", default=default)
    assert first._default == [] and type(first._default) is list
    assert first._default is not second._default


def test_field_checks_apply():
    with pytest.raises(ValueError, match=r"^The 'description' in field 'Loads' exceeds the maximum number of "
                                         r"characters \(201 / 200\)$"):
        zp.Table("Loads", description="x" * 201)

    def hidden(params):
        return False

    with pytest.raises(TypeError, match=r"^Signature of callback function 'hidden' in field 'Loads' should be"):
        zp.Table("Loads", visible=hidden)


def test_columns_are_attributes_in_first_assignment_order():
    table = loads_table()
    first = table.case
    table.name = zp.TextField("Name")   # an ordinary column name
    table.case = zp.TextField("Case, again")
    assert [k for k in table._attrs if not k.startswith("_")] == ["case", "magnitude", "name"]
    assert table.case is not first and table.case._ui_name == "Case, again"
    with pytest.raises(AttributeError) as missing:
        table.missing
    assert missing.value.args == ("missing",) and missing.value.__cause__ is None


# --------------------------------------------------------------------------- #
# Editor definition                                                           #
# --------------------------------------------------------------------------- #


def test_definition():
    rows = [{"case": "Wind", "magnitude": 2.5, "unrelated": True}]
    table = loads_table(default=rows)
    table.magnitude = zp.NumberField("Magnitude", name="mag")   # reassigned: keeps its place
    with caught() as texts:
        entity = table._generate_entity_type("tab.loads", view_methods=None, settings=None)
    assert texts == []
    assert list(entity) == TABLE_KEYS
    assert entity["name"] == entity["parametrization_path"] == "tab.loads"
    assert (entity["type"], entity["ui_name"], entity["options"], entity["visible"]) == ("table", "Loads", [], None)
    assert entity["default"] is rows and entity["callback_exceptions"] == []
    assert entity["column_fields"] == [table.case._generate_entity_type("case"),
                                       table.magnitude._generate_entity_type("magnitude")]
    assert entity["column_fields"][1]["name"] == "mag"
    assert entity["column_fields"][1]["parametrization_path"] == "magnitude"
    again = table._generate_entity_type("tab.loads")
    assert again == entity and again["options"] is not entity["options"]
    with caught():
        assert zp.Table("Loads", "stored")._generate_entity_type("p")["name"] == "stored"


def test_definition_refuses_other_keywords():
    with pytest.raises(TypeError):
        loads_table()._generate_entity_type("loads", other=1)


def test_view_methods_and_settings_are_handed_to_the_columns():
    table = loads_table()
    calls = []
    original = table.case._generate_entity_type

    def spy(name, **kwargs):
        calls.append((name, kwargs))
        return original(name, **kwargs)

    table.case._generate_entity_type = spy
    views, settings = {"view": None}, object()
    table._generate_entity_type("loads", view_methods=views, settings=settings)
    assert calls == [("case", {"view_methods": views, "settings": settings})]
    calls.clear()
    evaluate(table)
    # The definition step, then the column's own evaluation.
    assert calls == [("case", {"view_methods": None, "settings": None}), ("case", {})]


def test_table_without_columns_warns_at_every_definition_and_evaluation():
    table = zp.Table("Loads")
    with caught() as texts:
        assert table._generate_entity_type("loads")["column_fields"] == []
        assert evaluate(table)["parametrization"]["column_fields"] == []
    assert texts == [NO_COLUMNS.format("loads")] * 2


class MyTextField(zp.TextField):
    pass


@pytest.mark.parametrize("column", [
    lambda: zp.DateField("Date"),
    lambda: zp.Table("Nested"),
    lambda: zp.DynamicArray.__new__(zp.DynamicArray),
    lambda: 42,
    lambda: MyTextField("Own text"),
    lambda: zp.MultiSelectField("Multi", options=["a"]),
], ids=["date", "table", "dynamic-array", "plain-value", "text-subclass", "multi-select"])
def test_unsupported_columns_are_left_out_with_a_warning(column):
    table = loads_table()
    value = column()
    table.other = value
    expected = UNSUPPORTED.format(type(value), "other")
    with caught() as texts:
        entity = table._generate_entity_type("loads")
    assert texts == [expected]
    assert [c["parametrization_path"] for c in entity["column_fields"]] == ["case", "magnitude"]
    with caught() as texts:
        evaluated = evaluate(table)["parametrization"]
    assert texts == [expected, expected]
    assert [c["parametrization_path"] for c in evaluated["column_fields"]] == ["case", "magnitude"]


def test_unsupported_text_uses_the_class_as_the_interpreter_prints_it():
    table = zp.Table("Loads")
    table.when = zp.DateField("When")
    with caught() as texts:
        table._generate_entity_type("loads")
    assert texts[0] == ("Field of type '<class 'zelvan.parametrization.DateField'>' not allowed in a table, 'when' "
                        "will be ignored.")


@pytest.mark.parametrize(("column", "findings"), [
    (lambda: zp.TextField("T"), []),
    (lambda: zp.BooleanField("B"), []),
    (lambda: zp.NumberField("N", default=0), []),
    (lambda: zp.NumberField("N", default=0.0), []),
    (lambda: zp.IntegerField("I"), []),
    (lambda: zp.OptionField("O", options=["a", "b"]), []),
    (lambda: zp.NumberField("N", default=1), [DEFAULT]),
    (lambda: zp.TextField("T", default="x"), [DEFAULT]),
    (lambda: zp.BooleanField("B", default=True), [DEFAULT]),
    (lambda: zp.TextField("T", flex=50), [FLEX]),
    (lambda: zp.NumberField("N", min=0), [MIN]),
    (lambda: zp.IntegerField("I", max=10), [MAX]),
    (lambda: zp.TextField("T", visible=False), [VISIBLE]),
    (lambda: zp.TextField("T", visible=1), [VISIBLE]),
    (lambda: zp.TextField("T", visible=zp.IsTrue(zp.Lookup("show"))), [VISIBLE]),
    (lambda: zp.NumberField("N", default=3, flex=20, min=1, max=9, visible=show), [DEFAULT, FLEX, MIN, MAX, VISIBLE]),
    (lambda: zp.OptionField("O", options=[zp.OptionListElement("a", visible=zp.IsTrue(zp.Lookup("x"))),
                                          zp.OptionListElement("b"),
                                          zp.OptionListElement("c", visible=False)]),
     [OPTION_VISIBLE, OPTION_VISIBLE]),
    (lambda: zp.AutocompleteField("A", options=["a", zp.OptionListElement("b", visible=False)], default="a"),
     [DEFAULT, OPTION_VISIBLE]),
], ids=lambda v: None if callable(v) else str(len(v)))
def test_column_settings_that_are_ignored_draw_warnings(column, findings):
    table = zp.Table("Loads")
    field = column()
    table.col = field
    with caught() as texts:
        entity = table._generate_entity_type("loads")
    assert texts == [f.format("col") for f in findings]
    # The column is used all the same, with what the field itself produces.
    assert entity["column_fields"] == [field._generate_entity_type("col")]
    with caught() as texts:
        assert table._validate_column("col") is None
    assert texts == [f.format("col") for f in findings]


def test_validate_column_of_an_unknown_name_raises_the_mappings_key_error():
    with pytest.raises(KeyError) as error:
        loads_table()._validate_column("missing")
    assert error.value.args == ("missing",)


def test_validate_column_reads_missing_settings_as_unset():
    class Bare:
        _flex = None

    table = zp.Table("Loads")
    table.bare = Bare()
    with caught() as texts:
        table._validate_column("bare")
    assert texts == []


def test_subclass_validation_is_called_per_accepted_column():
    calls = []

    class Checked(zp.Table):
        def _validate_column(self, field_name):
            calls.append(field_name)

    table = Checked("Loads")
    table.case = zp.TextField("Case", default="x")
    table.when = zp.DateField("When")
    table.size = zp.NumberField("Size")
    with caught() as texts:
        table._generate_entity_type("loads")
    assert calls == ["case", "size"]
    assert texts == [UNSUPPORTED.format(zp.DateField, "when")]


@pytest.mark.parametrize(("column", "message"), [
    (lambda: zp.TextField("T", name="a.b"), DOTTED),
    (lambda: zp.OptionField("O", options=["a"], autoselect_single_option=True), AUTOSELECT),
])
def test_refused_columns(column, message):
    table = zp.Table("Loads")
    table.before = zp.TextField("Before", flex=10)
    table.col = column()
    table.after = zp.TextField("After")
    for run in (lambda: table._generate_entity_type("tab.loads"), lambda: evaluate(table, "tab.loads")):
        with caught() as texts, pytest.raises(ValueError) as error:
            run()
        assert str(error.value) == message.format("tab.loads.col")
        assert texts == [FLEX.format("before")]   # earlier findings were issued


def test_a_name_without_dot_and_autoselect_off_are_accepted():
    table = zp.Table("Loads")
    table.col = zp.TextField("T", name="stored")
    table.opt = zp.OptionField("O", options=["a"], autoselect_single_option=False)
    with caught() as texts:
        entity = table._generate_entity_type("loads")
    assert texts == [] and [c["name"] for c in entity["column_fields"]] == ["stored", "opt"]


def test_numeric_option_values_warn_at_definition_and_evaluation():
    table = zp.Table("Loads")
    table.opt = zp.AutocompleteField("O", options=[2, 3])
    with caught() as texts:
        table._generate_entity_type("loads")
    assert texts.count(NUMERIC.format("loads.opt")) == 1
    with caught() as texts:
        evaluate(table)
    assert texts.count(NUMERIC.format("loads.opt")) == 2


def test_numeric_values_from_an_options_callback_warn_only_at_evaluation():
    def options(**kwargs):
        return [1, 2]

    table = zp.Table("Loads")
    table.opt = zp.OptionField("O", options=options)
    with caught() as texts:
        table._generate_entity_type("loads")
    assert texts == []
    with caught() as texts:
        evaluated = evaluate(table)
    assert texts == [NUMERIC.format("loads.opt")]
    assert [o["value"] for o in evaluated["parametrization"]["column_fields"][0]["options"]] == [1, 2]


# --------------------------------------------------------------------------- #
# Evaluation                                                                  #
# --------------------------------------------------------------------------- #


def test_evaluation_of_columns_and_visibility():
    table = loads_table(visible=show)
    table.magnitude = zp.NumberField("Magnitude", visible=failing)
    params = {"show": False, "loads": []}
    with caught():
        result = evaluate(table, params=params)
    entity = result["parametrization"]
    assert list(result) == ["parametrization", "callback_exceptions"]
    assert list(entity) == TABLE_KEYS
    assert entity["visible"] is False
    case, magnitude = entity["column_fields"]
    with caught():
        assert case == table.case._generate("case", params, **IDS)["parametrization"]
    assert case["visible"] is True
    # The column keeps its own record; the table relabels its message.
    assert magnitude["visible"] is None
    assert magnitude["callback_exceptions"] == [{"origin": "visible", "message": "no visibility"}]
    assert entity["callback_exceptions"] == [
        {"label": "Loads", "parametrization_path": "loads", "message": "no visibility"}]
    assert result["callback_exceptions"] == [
        {"label": "Loads", "parametrization_path": "loads", "message": "no visibility"}]
    assert "column_fields" in entity and entity["default"] is table._default


def test_own_visibility_record_is_kept_unchanged_after_the_column_records(caplog):
    def broken(params, **kwargs):
        raise ValueError("internal")

    table = loads_table(visible=broken)
    table.case = zp.TextField("Case", visible=failing)
    with caught(), caplog.at_level(logging.ERROR):
        result = evaluate(table, "tab.loads")
    assert result["parametrization"]["visible"] is None
    assert result["parametrization"]["callback_exceptions"] == [
        {"label": "Loads", "parametrization_path": "tab.loads", "message": "no visibility"},
        {"origin": "visible", "message": None},
    ]
    assert result["callback_exceptions"] == [
        {"label": "Loads", "parametrization_path": "tab.loads", "message": "no visibility"},
        {"label": "Loads", "parametrization_path": "tab.loads", "message": None},
    ]
    assert len(caplog.records) == 2


def test_columns_get_the_arguments_unchanged():
    table = zp.Table("Loads")
    table.case = zp.TextField("Case")
    calls = []

    def spy(*args, **kwargs):
        calls.append((args, kwargs))
        return {"parametrization": {"ui_name": "x"}}

    table.case._generate = spy
    params = {"x": 1}
    entity = evaluate(table, params=params, dynamic_array_name="rows")["parametrization"]
    assert calls == [(("case", params), {"dynamic_array_name": "rows", **IDS})]
    assert calls[0][0][1] is params
    # A column dict without records contributes none.
    assert entity["column_fields"] == [{"ui_name": "x"}]


def test_table_in_a_dynamic_array():
    table = loads_table(visible=zp.DynamicArrayConstraint("rows", zp.IsTrue(zp.Lookup("$row.on"))))
    table.case = zp.TextField("Case", visible=failing)
    params = {"rows": [{"on": True}, {"on": False}]}
    with caught():
        result = evaluate(table, "loads", params=params, dynamic_array_name="rows")
    entity = result["parametrization"]
    assert result["callback_exceptions"] == []
    assert entity["visible"] == [True, False]
    assert entity["column_fields"][1]["visible"] == [True, True]
    assert entity["callback_exceptions"] == [
        {"label": "Loads", "parametrization_path": "loads", "message": "no visibility"}]


def test_per_row_option_lists_are_searched_for_numbers():
    def options(params, **kwargs):
        return [["a"], [1]]

    table = zp.Table("Loads")
    table.opt = zp.OptionField("O", options=options)
    with caught() as texts:
        evaluate(table, params={"rows": [{}, {}]}, dynamic_array_name="rows")
    assert NUMERIC.format("loads.opt") in texts


def test_evaluation_changes_nothing():
    table = loads_table(default=[{"case": "Wind"}])
    before = dict(table._attrs)
    with caught():
        first, second = evaluate(table), evaluate(table)
    assert dict(table._attrs) == before
    assert first == second
    assert first["parametrization"]["column_fields"] is not second["parametrization"]["column_fields"]
    assert first["parametrization"]["default"] is second["parametrization"]["default"] is table._default


def test_column_errors_propagate():
    table = zp.Table("Loads")
    table.case = zp.TextField("Case")

    def broken(*args, **kwargs):
        raise RuntimeError("column failed")

    table.case._generate = broken
    with caught(), pytest.raises(RuntimeError, match="column failed"):
        evaluate(table)
