"""The editor root `Parametrization`: construction, the definition walk with its two whole-list checks, and the
evaluation walk that gathers the children's records."""

import copy
import inspect
import json
import logging
import math
import os
import subprocess
import sys
from collections import OrderedDict

import pytest

import zelvan.core
import zelvan.parametrization as zp
from zelvan.errors import UserError

IDS = {"entity_id": 7, "entity_name": "bridge", "workspace_id": 3}


def _reserved_list():
    return "'name', 'filename'"


def _reserved_message(name):
    return (
        f"Field name '{name}' is reserved and cannot be used. Reserved names: {_reserved_list()}. "
        "Please choose a different name for your field."
    )


def _raising_visible(exc):
    def visible(params, **kwargs):
        raise exc

    return visible


class Recorder:
    """An element that records how it is called and answers with fixed dicts."""

    def __init__(self, entity=None, records=()):
        self.entity = entity
        self.records = list(records)
        self.calls = []

    def _generate_entity_type(self, *args, **kwargs):
        self.calls.append(("definition", args, list(kwargs.items())))
        return dict(self.entity) if self.entity is not None else {"name": args[0], "parametrization_path": args[0]}

    def _generate(self, *args, **kwargs):
        self.calls.append(("evaluation", args, list(kwargs.items())))
        return {"parametrization": {"evaluated": args[0]}, "callback_exceptions": [dict(r) for r in self.records]}


# --------------------------------------------------------------------------- #
# Class and construction                                                      #
# --------------------------------------------------------------------------- #


def test_class_statement_and_alias():
    assert zp.Parametrization.__bases__ == (object,)
    assert type(zp.Parametrization) is zelvan.core._OrderedClass
    assert zp.ZelvanParametrization is zp.Parametrization
    assert {"Parametrization", "ZelvanParametrization"} <= set(zp.__all__)
    assert "zln.Parametrization" in zp.Parametrization.__doc__


def test_subclass_fields_come_from_the_metaclass():
    class P(zp.Parametrization):
        b = zp.TextField("B")
        _hidden = [1, 2]
        a = zp.NumberField("A")

    assert P.__fields__ == ["b", "_hidden", "a"]


def test_signatures():
    P = zp.Parametrization
    assert str(inspect.signature(P.__init__)) == "(self, *, width: 'int' = None)"
    assert str(inspect.signature(P._generate_entity_type)) == (
        "(self, *, view_methods: 'Optional[OrderedDict]' = None, "
        "settings: 'Optional[_EntityTypeSettings]' = None) -> 'list[dict]'"
    )
    assert str(inspect.signature(P._generate)) == (
        "(self, params: 'Munch', entity_id: 'int', entity_name: 'str', workspace_id: 'int') -> 'tuple[list, list]'"
    )
    for name in ("_validate_field_name", "_validate_field_types"):
        assert str(inspect.signature(getattr(P, name))) == "(self, parametrization: 'list[dict]') -> 'None'"


@pytest.mark.parametrize("width", [None, 20, 50, 80])
def test_width_accepted(width):
    p = zp.Parametrization() if width is None else zp.Parametrization(width=width)
    assert p._width == width
    assert type(p._width) is type(width)


@pytest.mark.parametrize("width", [19, 81, 0, -40, 10**30, -(10**30)])
def test_width_out_of_range(width):
    with pytest.raises(ValueError) as info:
        zp.Parametrization(width=width)
    assert str(info.value) == "Parametrization input argument 'width' should be between 20 and 80."


class _Int(int):
    pass


@pytest.mark.parametrize("width", [True, False, 40.0, "40", _Int(40), [40]])
def test_width_not_exactly_int(width):
    with pytest.raises(TypeError) as info:
        zp.Parametrization(width=width)
    assert str(info.value) == "Parametrization input argument 'width' should be of type 'int'."


class Parametrization:
    """Plain-Python twin of the constructor's signature."""

    def __init__(self, *, width=None):
        pass


def test_width_is_keyword_only():
    with pytest.raises(TypeError) as expected:
        Parametrization(40)
    with pytest.raises(TypeError) as info:
        zp.Parametrization(40)
    assert str(info.value) == str(expected.value)


# --------------------------------------------------------------------------- #
# Walks over the declared children                                            #
# --------------------------------------------------------------------------- #


def test_without_public_attributes():
    class P(zp.Parametrization):
        _options = ["a", "b"]

    assert P()._generate_entity_type() == []
    assert P()._generate({}, **IDS) == ([], [])
    assert zp.Parametrization()._generate_entity_type() == []


def test_public_non_element_fails_both_walks():
    class P(zp.Parametrization):
        options = ["a", "b"]

    with pytest.raises(AttributeError, match="_generate_entity_type"):
        P()._generate_entity_type()
    with pytest.raises(AttributeError, match="_generate"):
        P()._generate({}, **IDS)


def test_children_in_definition_order_with_bare_names():
    class P(zp.Parametrization):
        zeta = zp.TextField("Z")
        alpha = zp.NumberField("A")
        _skip = zp.TextField("S")
        mid = zp.ActionButton("M", method="run")

    definition = P()._generate_entity_type()
    assert [d["parametrization_path"] for d in definition] == ["zeta", "alpha", "mid"]
    assert [d["name"] for d in definition] == ["zeta", "alpha", "mid"]
    elements, records = P()._generate({"zeta": "z", "alpha": 1}, **IDS)
    assert [d["parametrization_path"] for d in elements] == ["zeta", "alpha", "mid"]
    assert [d["visible"] for d in elements] == [True, True, True]
    assert records == []


def test_arguments_passed_to_children():
    first, second = Recorder(), Recorder()

    class P(zp.Parametrization):
        a = first
        b = second

    view_methods, settings = OrderedDict(view=None), zelvan.core._EntityTypeSettings()
    P()._generate_entity_type(view_methods=view_methods, settings=settings)
    P()._generate_entity_type()
    params = {"a": 1}
    P()._generate(params, 7, "bridge", 3)
    assert first.calls == [
        ("definition", ("a",), [("view_methods", view_methods), ("settings", settings)]),
        ("definition", ("a",), [("view_methods", None), ("settings", None)]),
        ("evaluation", ("a", params), [("entity_id", 7), ("entity_name", "bridge"), ("workspace_id", 3)]),
    ]
    assert first.calls[0][2][0][1] is view_methods and first.calls[0][2][1][1] is settings
    assert first.calls[2][1][1] is params
    assert [call[1][0] for call in second.calls] == ["b", "b", "b"]


def test_fields_read_from_the_instance_class_on_every_walk():
    class P(zp.Parametrization):
        a = Recorder()
        b = Recorder()

    p = P()
    assert [d["name"] for d in p._generate_entity_type()] == ["a", "b"]
    P.__fields__ = ("b", "a", "_c")
    assert [d["name"] for d in p._generate_entity_type()] == ["b", "a"]
    P.__fields__ = iter(["a"])   # any iterable, consumed by the walk
    assert p._generate({}, **IDS)[0] == [{"evaluated": "a"}]

    class Q(P):
        c = Recorder()

    # A subclass lists only what its own body declares.
    assert [d["name"] for d in Q()._generate_entity_type()] == ["c"]


def test_instance_attribute_shadows_class_attribute():
    class P(zp.Parametrization):
        a = Recorder()

    p = P()
    p.a = Recorder(entity={"name": "other", "parametrization_path": "a"})
    assert p._generate_entity_type() == [{"name": "other", "parametrization_path": "a"}]
    assert P()._generate_entity_type() == [{"name": "a", "parametrization_path": "a"}]


def test_evaluation_records_get_source_first():
    records_a = [{"label": "A", "parametrization_path": "a", "message": None},
                 {"label": "A2", "parametrization_path": "a.x", "message": "m"}]
    records_b = [{"label": "B", "parametrization_path": "b", "message": "oops"}]

    class P(zp.Parametrization):
        a = Recorder(records=records_a)
        b = Recorder(records=records_b)

    elements, records = P()._generate({}, **IDS)
    assert elements == [{"evaluated": "a"}, {"evaluated": "b"}]
    assert records == [{"source": "parametrization", **r} for r in records_a + records_b]
    assert all(list(r)[0] == "source" for r in records)
    assert [list(r) for r in records] == [["source", "label", "parametrization_path", "message"]] * 3


def test_evaluation_of_real_elements_gathers_their_records():
    def fails_user(params, **kwargs):
        raise UserError("not now")

    class P(zp.Parametrization):
        number = zp.NumberField("Number", visible=_raising_visible(ZeroDivisionError()))
        text = zp.TextField("Text", visible=zp.Lookup("number"))
        option = zp.OptionField("Option", options=["x", "y"])
        pick = zp.EntityOptionField("Pick", ["Design"], visible=fails_user)
        run = zp.ActionButton("Run", method="run", visible=_raising_visible(UserError("no button")))

    logging.getLogger("zelvan.parametrization").disabled = True
    try:
        elements, records = P()._generate({"number": False}, **IDS)
    finally:
        logging.getLogger("zelvan.parametrization").disabled = False
    assert [e["parametrization_path"] for e in elements] == ["number", "text", "option", "pick", "run"]
    assert [e["visible"] for e in elements] == [None, False, True, None, None]
    assert records == [
        {"source": "parametrization", "label": "Number", "parametrization_path": "number", "message": None},
        {"source": "parametrization", "label": "Pick", "parametrization_path": "pick", "message": "not now"},
        {"source": "parametrization", "label": "Run", "parametrization_path": "run", "message": "no button"},
    ]


def test_evaluation_runs_no_definition_and_no_check():
    class P(zp.Parametrization):
        a = Recorder(entity={"name": "name", "parametrization_path": "a", "f": print})

        def _generate_entity_type(self, **kwargs):
            raise AssertionError("not called")

    class Q(zp.Parametrization):
        a = Recorder(entity={"name": "name", "parametrization_path": "a", "f": print})

    assert P()._generate({}, **IDS) == ([{"evaluated": "a"}], [])
    assert Q()._generate({}, **IDS) == ([{"evaluated": "a"}], [])
    assert [call[0] for call in Q.a.calls] == ["evaluation"]


class _Broken:
    def _generate_entity_type(self, name, **kwargs):
        raise RuntimeError("definition of " + name)

    def _generate(self, name, params, **kwargs):
        return {"callback_exceptions": []}


def test_child_failures_propagate_unchanged():
    class P(zp.Parametrization):
        a = Recorder()
        broken = _Broken()
        c = Recorder()

    with pytest.raises(RuntimeError, match="^definition of broken$"):
        P()._generate_entity_type()
    # The children after the failing one are not reached.
    assert P.c.calls == []
    with pytest.raises(KeyError, match="parametrization"):
        P()._generate({}, **IDS)


def test_child_failure_comes_before_the_whole_list_checks():
    class P(zp.Parametrization):
        name = zp.TextField("Reserved")
        broken = _Broken()

    with pytest.raises(RuntimeError):
        P()._generate_entity_type()


def test_checks_run_as_methods_of_the_instance_in_order():
    calls = []

    class P(zp.Parametrization):
        a = Recorder(entity={"name": "g", "content": [{"name": "x", "parametrization_path": "g.x"}]})

        def _validate_field_name(self, parametrization):
            calls.append(("name", copy.deepcopy(parametrization)))
            return super()._validate_field_name(parametrization)

        def _validate_field_types(self, parametrization):
            calls.append(("types", copy.deepcopy(parametrization)))
            return super()._validate_field_types(parametrization)

    definition = P()._generate_entity_type()
    inner = [{"name": "x", "parametrization_path": "g.x"}]
    assert calls == [
        ("name", definition), ("name", inner), ("name", []),   # recursion through "content"
        ("types", definition), ("types", inner),
    ]


# --------------------------------------------------------------------------- #
# Reserved names                                                              #
# --------------------------------------------------------------------------- #


@pytest.mark.parametrize("reserved", sorted(zp._PARAMS_BLACKLIST))
def test_reserved_attribute_name_at_top_level(reserved):
    P = type("P", (zp.Parametrization,), {reserved: zp.TextField("Text")})
    with pytest.raises(ValueError) as info:
        P()._generate_entity_type()
    assert str(info.value) == _reserved_message(reserved)


def test_reserved_message_lists_the_names_in_a_fixed_order():
    # The set's iteration order changes with the interpreter's hash seed; the message does not.
    script = (
        "import zelvan.parametrization as zp\n"
        "try:\n"
        "    zp.Parametrization()._validate_field_name([{'name': 'filename'}])\n"
        "except ValueError as e:\n"
        "    print(e)\n"
    )
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(path for path in sys.path if path))
    messages = set()
    for seed in ("0", "1", "2", "3", "4", "5"):
        done = subprocess.run([sys.executable, "-c", script], env=dict(env, PYTHONHASHSEED=seed),
                              capture_output=True, text=True, timeout=600)
        assert done.returncode == 0, done.stderr
        messages.add(done.stdout.strip())
    assert messages == {_reserved_message("filename")}


@pytest.mark.parametrize(
    ("members", "listed"),
    [(["title"], "'title'"), ({"filename", "b", "a", "name"}, "'name', 'filename', 'a', 'b'"), (["x", "name"], "'name', 'x'")],
)
def test_reserved_message_of_a_replaced_set(monkeypatch, members, listed):
    monkeypatch.setattr(zp, "_PARAMS_BLACKLIST", members)
    with pytest.raises(ValueError) as info:
        zp.Parametrization()._validate_field_name([{"name": next(iter(members))}])
    assert f"Reserved names: {listed}. " in str(info.value)


def test_field_that_names_itself_otherwise_passes():
    class P(zp.Parametrization):
        name = zp.TextField("Text", name="title")
        other = zp.NumberField("N", name="filename")

    with pytest.raises(ValueError) as info:
        P()._generate_entity_type()
    assert str(info.value) == _reserved_message("filename")
    del P.other
    P.__fields__ = ["name"]
    assert P()._generate_entity_type()[0]["name"] == "title"


@pytest.mark.parametrize(
    "definition, refused",
    [
        ([{"name": "g", "content": [{"name": "g.name"}, {"name": "g.s", "content": [{"name": "filename"}]}]}],
         "filename"),
        ([{"name": "ok"}, {"content": [{"name": "name"}]}], "name"),
        ([{"name": "name", "content": [{"name": "filename"}]}], "name"),   # the element before its content
    ],
)
def test_reserved_name_inside_content_at_any_depth(definition, refused):
    with pytest.raises(ValueError) as info:
        zp.Parametrization()._validate_field_name(definition)
    assert str(info.value) == _reserved_message(refused)


@pytest.mark.parametrize(
    "definition",
    [
        [],
        [{}, {"name": None}, {"name": "g.name", "content": []}],
        [{"name": "rows", "type": "DynamicArray", "arrayItems": [{"name": "name"}]}],
        [{"name": "t", "type": "table", "column_fields": [{"name": "filename"}]}],
        [{"name": "f", "options": {"name": "name"}}],
    ],
)
def test_reserved_name_check_passes(definition):
    before = copy.deepcopy(definition)
    assert zp.Parametrization()._validate_field_name(definition) is None
    assert definition == before


def test_reserved_name_check_reads_the_module_set(monkeypatch):
    monkeypatch.setattr(zp, "_PARAMS_BLACKLIST", ["title"])
    with pytest.raises(ValueError, match=r"^Field name 'title' is reserved .* Reserved names: 'title'\. "):
        zp.Parametrization()._validate_field_name([{"name": "title"}])
    zp.Parametrization()._validate_field_name([{"name": "name"}])


def test_reserved_name_reported_before_callable_value():
    class P(zp.Parametrization):
        a = Recorder(entity={"name": "a", "parametrization_path": "a", "fn": print})
        name = zp.TextField("Text")

    with pytest.raises(ValueError) as info:
        P()._generate_entity_type()
    assert str(info.value) == _reserved_message("name")


# --------------------------------------------------------------------------- #
# Value check                                                                 #
# --------------------------------------------------------------------------- #


def _callable_message(key, path):
    return f"Argument '{key}' on field '{path}' cannot by of type callable."


def _type_message(key, path):
    return f"Argument '{key}' on field '{path}' has incorrect type."


def _check(definition):
    zp.Parametrization()._validate_field_types(definition)


class _Unencodable:
    def __eq__(self, other):
        return type(other) is _Unencodable


def _fn(**kwargs):
    return None


@pytest.mark.parametrize(
    "definition, message",
    [
        ([{"parametrization_path": "tab.opt", "options": ["a", "b", _fn]}], _callable_message("options[2]", "tab.opt")),
        ([{"parametrization_path": "x", "default": {"a": {1, 2}}}], _type_message("a", "x")),
        ([{"parametrization_path": "x", "default": {"a": {"b": [1, _fn]}}}], _callable_message("b[1]", "x")),
        ([{"parametrization_path": "x", "v": _fn}], _callable_message("v", "x")),
        ([{"parametrization_path": "x", "v": _Unencodable()}], _type_message("v", "x")),
        ([{"parametrization_path": "x", "v": b"bytes"}], _type_message("v", "x")),
        ([{"parametrization_path": "x", "v": ({1},)}], _type_message("v[0]", "x")),
        ([{"parametrization_path": "x", "v": [[0, [_fn]]]}], _callable_message("v[0][1][0]", "x")),
        ([{"parametrization_path": "x", "v": {1: "a", (1, 2): "b"}}], _type_message("v", "x")),
        ([{"parametrization_path": 5, "v": _fn}], _callable_message("v", "5")),
        # The children of a dynamic array and a table first, with joined paths.
        ([{"parametrization_path": "rows", "type": "DynamicArray",
           "arrayItems": [{"parametrization_path": "y"}, {"parametrization_path": "x", "opts": {"k": _fn}}]}],
         _callable_message("k", "rows.x")),
        ([{"parametrization_path": "t", "type": "table",
           "column_fields": [{"name": "no path", "f": _fn}, {"parametrization_path": "c", "d": _Unencodable()}]}],
         _type_message("d", "t.c")),
        # A child item without a path is met only in the second pass, under the element's own path.
        ([{"parametrization_path": "t", "type": "table", "column_fields": [{"name": "no path", "f": _fn}]}],
         _callable_message("f", "t")),
        # Only a dynamic array or a table gets the first pass.
        ([{"parametrization_path": "x", "type": "other", "arrayItems": [{"parametrization_path": "y", "f": _fn}]}],
         _callable_message("f", "x")),
        # Inside groups, at any depth.
        ([{"parametrization_path": "p", "content": [{"content": [{"parametrization_path": "p.s.f", "v": _fn}]}]}],
         _callable_message("v", "p.s.f")),
        # A dict value holding "content" is walked as a group.
        ([{"parametrization_path": "x", "v": {"content": [{"parametrization_path": "in", "w": _fn}]}}],
         _callable_message("w", "in")),
    ],
)
def test_value_check_refuses(definition, message):
    before = copy.deepcopy(definition)
    with pytest.raises(ValueError) as info:
        _check(definition)
    assert str(info.value) == message
    assert info.value.__cause__ is None and info.value.__suppress_context__
    assert definition == before


class _Key(str):
    def __format__(self, spec):
        return "formatted " + str.__format__(self, spec)


@pytest.mark.parametrize(
    ("key", "shown"), [(1.5, "1.5"), (1, "1"), (None, "None"), (_Key("k"), "formatted k"), ((1, 2), "(1, 2)")]
)
def test_value_check_message_for_keys_of_any_type(key, shown):
    # The encoder's exception is out of the way before the key and path are formatted.
    with pytest.raises(ValueError) as info:
        _check([{"parametrization_path": _Key("n"), "default": {key: {1}}}])
    assert str(info.value) == f"Argument '{shown}' on field 'formatted n' has incorrect type."
    assert info.value.__cause__ is None and info.value.__suppress_context__


def test_value_check_of_a_field_default_with_a_float_key():
    class P(zp.Parametrization):
        n = zp.TextField("N", default={1.5: {1}})

    with pytest.raises(ValueError) as info:
        P()._generate_entity_type()
    assert str(info.value) == "Argument '1.5' on field 'n' has incorrect type."
    assert info.value.__cause__ is None and info.value.__suppress_context__


def test_encoder_failure_is_suppressed_not_attached():
    with pytest.raises(ValueError) as info:
        _check([{"parametrization_path": "x", "v": _Unencodable()}])
    assert isinstance(info.value.__context__, TypeError)
    assert info.value.__suppress_context__ and info.value.__cause__ is None


class _CallableDict(dict):
    def __call__(self):
        return None


@pytest.mark.parametrize(
    "definition",
    [
        [],
        [{"parametrization_path": "x", "a": "t", "b": 1, "c": 1.5, "d": True, "e": None, "f": math.nan}],
        [{"parametrization_path": "x", "t": (1, (2, "3")), "l": [], "d": {}, "c": _CallableDict(a=1)}],
        [{"name": "line break", "fn": _fn}],
        [{"content": [], "views": [_fn], "title": _Unencodable()}],
        [{"parametrization_path": "rows", "type": "DynamicArray", "arrayItems": []}],
        [{"parametrization_path": "x", "options": [{"label": "a", "value": 1, "visible": True}]}],
    ],
)
def test_value_check_passes(definition):
    before = copy.deepcopy(definition)
    assert _check(definition) is None
    assert definition == before


def test_value_check_other_exceptions_of_the_encoder(monkeypatch):
    class Dumps:
        def __init__(self, exc):
            self.exc = exc

        def __call__(self, value):
            raise self.exc

    class FakeJson:
        dumps = Dumps(RuntimeError("x"))

    monkeypatch.setattr(zp, "json", FakeJson)
    with pytest.raises(ValueError, match="^Argument 'v' on field 'x' has incorrect type.$"):
        _check([{"parametrization_path": "x", "v": [1]}])
    FakeJson.dumps = Dumps(KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        _check([{"parametrization_path": "x", "v": [1]}])


def test_dynamic_array_without_items_fails_with_key_error():
    with pytest.raises(KeyError, match="arrayItems"):
        _check([{"parametrization_path": "rows", "type": "DynamicArray"}])


def test_definition_returned_is_the_built_list():
    entity = {"name": "a", "parametrization_path": "a", "default": {"k": [1, 2]}, "options": [{"x": 1}]}

    class P(zp.Parametrization):
        a = Recorder(entity=entity)

    definition = P()._generate_entity_type()
    assert definition == [entity]
    assert list(definition[0]["default"]) == ["k"]   # no path was added to the nested dict


def test_definition_of_real_elements_is_json():
    class P(zp.Parametrization):
        text = zp.TextField("Text", name="title", visible=lambda **kwargs: True)
        number = zp.NumberField("Number", min=0, max=zp.Lookup("text"))
        option = zp.OptionField("Option", options=["a", zp.OptionListElement("b", "B")])
        pick = zp.EntityOptionField("Pick", ["Design"])
        run = zp.ActionButton("Run", method="run")

    definition = P()._generate_entity_type(view_methods=OrderedDict(), settings=zelvan.core._EntityTypeSettings())
    assert [d["name"] for d in definition] == ["title", "number", "option", "pick", "run"]
    json.dumps(definition)


def test_callable_in_a_real_field_dict_is_refused():
    class P(zp.Parametrization):
        option = zp.OptionField("Option", options=["a"], default=_fn)

    with pytest.raises(ValueError) as info:
        P()._generate_entity_type()
    assert str(info.value) == _callable_message("default", "option")


# --------------------------------------------------------------------------- #
# With layout groups                                                          #
# --------------------------------------------------------------------------- #


class Extra(Recorder):
    """An element whose dict is named by the path it is given, with extra keys."""

    def __init__(self, **extra):
        super().__init__()
        self.extra = extra

    def _generate_entity_type(self, *args, **kwargs):
        return {**super()._generate_entity_type(*args, **kwargs), **self.extra}


def _fails(exc):
    def visible(**kwargs):
        raise exc

    return visible


def test_groups_name_their_children_by_path():
    class P(zp.Parametrization):
        tab_1 = zp.Tab("Tab")
        tab_1.sec = zp.Section("Section")
        tab_1.sec.f = zp.NumberField("F")
        tab_1.text = zp.TextField("Text")
        page = zp.Page("Page", views=["view"])
        page.run = zp.ActionButton("Run", method="run")

    definition = P()._generate_entity_type(view_methods=OrderedDict(view=None))
    assert [d["name"] for d in definition] == ["tab_1", "page"]
    assert [d["name"] for d in definition[0]["content"]] == ["tab_1.sec", "tab_1.text"]
    assert definition[0]["content"][0]["content"][0]["parametrization_path"] == "tab_1.sec.f"
    elements, records = P()._generate({"tab_1": {"sec": {"f": 1}, "text": "t"}}, **IDS)
    assert [e["name"] for e in elements] == ["tab_1", "page"]
    assert elements[0]["content"][0]["content"][0]["visible"] is True
    assert records == []


def test_reserved_names_inside_groups():
    class Passes(zp.Parametrization):
        tab = zp.Tab("Tab")
        tab.name = zp.TextField("Text")
        tab.filename = zp.TextField("File")

    assert [d["name"] for d in Passes()._generate_entity_type()[0]["content"]] == ["tab.name", "tab.filename"]

    class Refused(zp.Parametrization):
        tab = zp.Tab("Tab")
        tab.sec = zp.Section("Section")
        tab.sec.f = zp.TextField("Text", name="filename")

    with pytest.raises(ValueError) as info:
        Refused()._generate_entity_type()
    assert str(info.value) == _reserved_message("filename")


def test_value_check_inside_groups():
    class P(zp.Parametrization):
        tab = zp.Tab("Tab")
        tab.opt = Extra(options=["a", "b", _fn])

    with pytest.raises(ValueError) as info:
        P()._generate_entity_type()
    assert str(info.value) == _callable_message("options[2]", "tab.opt")


def test_callable_in_group_keys_other_than_content_is_not_reported():
    class P(zp.Parametrization):
        page = zp.Page("Page", views=[_fn])

    assert P()._generate_entity_type()[0]["views"] == [_fn]


def test_group_check_fails_before_whole_list_checks():
    class P(zp.Parametrization):
        name = zp.TextField("Reserved")
        tab = zp.Tab("Tab")
        tab.inner = zp.Tab("Inner")

    with pytest.raises(TypeError) as info:
        P()._generate_entity_type(view_methods=OrderedDict())
    assert str(info.value) == "Not allowed to add a Tab as attribute of a Tab ('tab.inner')"
    with pytest.raises(ValueError) as info:
        P()._generate_entity_type()
    assert str(info.value) == _reserved_message("name")


def test_settings_reach_sections_through_the_root():
    class P(zp.Parametrization):
        tab = zp.Tab("Tab")
        tab.sec = zp.Section("Section", initially_expanded=False)

    settings = zelvan.core._EntityTypeSettings()
    P()._generate({}, **IDS)
    assert settings.section_expansion_setting is None
    P()._generate_entity_type(settings=settings)
    assert settings.section_expansion_setting == "local-per-section"


def test_records_of_groups_in_order(caplog):
    class P(zp.Parametrization):
        tab = zp.Tab("Tab", visible=_fails(UserError("tab hidden")))
        tab.a = zp.NumberField("A", visible=_fails(ValueError()))
        tab.sec = zp.Section("Section", visible=_fails(RuntimeError()))
        tab.sec.b = zp.TextField("B", visible=_fails(UserError("b hidden")))
        c = zp.TextField("C", visible=_fails(UserError("c hidden")))

    with caplog.at_level(logging.CRITICAL + 1, logger="zelvan.parametrization"):
        elements, records = P()._generate({}, **IDS)
    assert [(r["label"], r["parametrization_path"], r["message"]) for r in records] == [
        ("A", "tab.a", None),
        ("B", "tab.sec.b", "b hidden"),
        ("Section", "tab.sec", None),
        ("Tab", "tab", "tab hidden"),
        ("C", "c", "c hidden"),
    ]
    assert all(list(r) == ["source", "label", "parametrization_path", "message"] for r in records)
    assert all(r["source"] == "parametrization" for r in records)
    assert [e["visible"] for e in elements] == [None, None]
