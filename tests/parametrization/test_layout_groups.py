"""Layout groups: the group base `_Group` (construction, child walk, group dict, evaluation), `Page`, `Step`
(labels, callbacks, the enabled constraint), `Tab` and `Section` (nesting rules, expansion setting)."""

import contextlib
import inspect
import logging
from collections import OrderedDict

import pytest
from munch import Munch

import zelvan.parametrization as zp
from zelvan.core import _EntityTypeSettings
from zelvan.errors import UserError

from support.helpers import caught
from support.fields import _visible_with_kwargs, _visible_without_catch_all

IDS = {"entity_id": 7, "entity_name": "Bridge", "workspace_id": 3}
GROUP_KEYS = ["title", "type", "name", "description", "parametrization_path", "content", "visible"]
PAGE_KEYS = GROUP_KEYS + ["views", "width"]
STEP_KEYS = ["title", "type", "name", "description", "parametrization_path", "content", "views", "width",
             "previous_label", "next_label", "has_on_next", "enabled"]
SECTION_KEYS = GROUP_KEYS + ["initially_expanded"]
STEP_NOT_A_BOOL = ("Operand '{}' that is used to set step enabled property does not evaluate to a boolean, please "
                   "check your logic. Step will be enabled.")
STEP_MISSING = ("Operand 'Lookup({})' that is used to set set step enabled property points to a target which "
                "cannot be found in the parametrization, please check your logic. Step will be enabled.")

# Each group class with what its constructor needs besides the title, and its kind word.
GROUPS = [(zp.Page, "page"), (zp.Step, "step"), (zp.Tab, "tab"), (zp.Section, "section")]
VISIBLE_GROUPS = [zp.Page, zp.Tab, zp.Section]


def interpreter_error(func, *args, **kwargs):
    """The (type, text) that calling a plain Python function raises."""
    with pytest.raises(Exception) as info:
        func(*args, **kwargs)
    return type(info.value), str(info.value)


class Recorder:
    """An element that records how its group calls it and answers with fixed results."""

    def __init__(self, records=(), tag="r"):
        self.records = list(records)
        self.tag = tag
        self.calls = []

    def _generate_entity_type(self, *args, **kwargs):
        self.calls.append(("definition", args, list(kwargs.items())))
        return {"tag": self.tag, "path": args[0]}

    def _generate(self, *args, **kwargs):
        self.calls.append(("evaluation", args, list(kwargs.items())))
        return {"parametrization": {"evaluated": self.tag, "path": args[0]}, "callback_exceptions": self.records}


def _visible_other_catch_all(params, **kw):
    return True


def _raising(error):
    def callback(**kwargs):
        raise error

    return callback


def _returning(value):
    def callback(**kwargs):
        return value

    return callback


# ---------------------------------------------------------------------------
# Group base: construction


@pytest.mark.parametrize("cls, kind", GROUPS)
def test_description_limit_names_the_kind(cls, kind):
    assert cls("T", description="d" * 200)._description == "d" * 200
    assert cls("T")._description is None
    with pytest.raises(ValueError) as info:
        cls("My title", description="d" * 201)
    assert str(info.value) == (f"The 'description' in {kind} 'My title' exceeds the maximum number of characters "
                               "(201 / 200)")


def test_bare_group_is_abstract_in_name_only():
    group = zp._Group("T")
    assert list(group._attrs.items()) == [("_title", "T"), ("_description", None), ("_visible", True)]
    with pytest.raises(NotImplementedError) as info:
        group._type
    assert info.value.args == ()
    with pytest.raises(NotImplementedError):
        group._validate("g", view_methods=OrderedDict())
    # The description message reads `_type`, which the bare group lacks.
    with pytest.raises(NotImplementedError):
        zp._Group("T", "d" * 201)
    assert zp._Group._validate.__isabstractmethod__
    assert "_Group" not in zp.__all__


def test_constructor_stores_its_arguments_first_and_unchanged():
    visible = zp.Lookup("x")
    description = "about"
    section = zp.Section("S", description=description, visible=visible, initially_expanded=False)
    assert list(section._attrs) == ["_title", "_description", "_visible", "_initially_expanded"]
    assert section._description is description and section._visible is visible
    assert section._initially_expanded is False
    page = zp.Page("P", views=["v"], width=40)
    assert list(page._attrs) == ["_title", "_description", "_visible", "_width", "_views"]
    step = zp.Step("S")
    assert list(step._attrs) == ["_title", "_description", "_visible", "_width", "_views", "_previous_label",
                                 "_next_label", "_on_next", "_enabled"]
    assert step._visible is True


@pytest.mark.parametrize("cls", VISIBLE_GROUPS)
@pytest.mark.parametrize("callback, accepted", [
    (_visible_with_kwargs, True),
    (_visible_without_catch_all, False),
    (_visible_other_catch_all, False),
])
def test_visibility_callback_needs_kwargs(cls, callback, accepted):
    if accepted:
        assert cls("Title", visible=callback)._visible is callback
        return
    with pytest.raises(TypeError) as info:
        cls("Title", visible=callback)
    assert str(info.value) == (f"Signature of callback function '{callback.__name__}' in field 'Title' should be "
                               "of format func(..., **kwargs)")


def test_description_is_checked_before_the_signature():
    with pytest.raises(ValueError, match="description"):
        zp.Tab("T", description="d" * 201, visible=_visible_without_catch_all)


def test_signature_errors_of_inspect_propagate():
    class NoSignature:
        __signature__ = "not a signature"

        def __call__(self, **kwargs):
            return True

    # What inspect raises differs between interpreters (and names the object).
    callback = NoSignature()
    expected = interpreter_error(inspect.signature, callback)
    assert interpreter_error(zp.Tab, "T", visible=callback) == expected


@pytest.mark.parametrize("cls", [zp.Tab, zp.Section, zp.Page, zp.Step])
def test_only_the_title_is_positional(cls):
    def reference(self, title, *, description=None):
        pass

    reference.__qualname__ = f"{cls.__name__}.__init__"
    assert interpreter_error(cls, "T", "d") == interpreter_error(reference, object(), "T", "d")


def test_step_has_no_visibility_argument():
    with pytest.raises(TypeError, match="visible"):
        zp.Step("S", visible=False)


# ---------------------------------------------------------------------------
# Group base: the group dict


def test_children_order_names_and_calls():
    tab = zp.Tab("T")
    first, second, hidden = Recorder(tag="a"), Recorder(tag="b"), Recorder(tag="h")
    tab.first = first
    tab.second = second
    tab._hidden = hidden
    replacement = Recorder(tag="c")
    tab.first = replacement      # keeps its first position
    settings = object()
    views = OrderedDict()
    d = tab._generate_entity_type("tab_1", view_methods=views, settings=settings)
    assert list(d) == GROUP_KEYS
    assert d["content"] == [{"tag": "c", "path": "tab_1.first"}, {"tag": "b", "path": "tab_1.second"}]
    assert replacement.calls == [("definition", ("tab_1.first",), [("view_methods", views), ("settings", settings)])]
    assert first.calls == [] and hidden.calls == []
    assert (d["title"], d["type"], d["name"], d["description"], d["parametrization_path"], d["visible"]) == (
        "T", "tab", "tab_1", None, "tab_1", None)


def test_empty_group():
    section = zp.Section("S", description="about")
    d = section._generate_entity_type("s")
    assert d == {"title": "S", "type": "section", "name": "s", "description": "about",
                 "parametrization_path": "s", "content": [], "visible": None, "initially_expanded": None}
    result = section._generate("s", Munch(), **IDS)
    assert list(result) == ["parametrization", "callback_exceptions"]
    assert result["callback_exceptions"] == []
    assert result["parametrization"]["content"] == []
    assert result["parametrization"]["visible"] is True
    assert list(result["parametrization"]) == SECTION_KEYS + ["callback_exceptions"]


def test_nested_paths_reach_the_fields():
    tab = zp.Tab("T")
    tab.sec = zp.Section("S")
    tab.sec.f = zp.NumberField("F", visible=zp.Lookup("tab_1.sec.g"))
    d = tab._generate_entity_type("tab_1", view_methods=OrderedDict())
    field = d["content"][0]["content"][0]
    assert field["name"] == field["parametrization_path"] == "tab_1.sec.f"
    result = tab._generate("tab_1", Munch(tab_1=Munch(sec=Munch(g=False))), **IDS)
    field = result["parametrization"]["content"][0]["content"][0]
    assert field["parametrization_path"] == "tab_1.sec.f"
    assert field["visible"] is False


def test_validation_runs_only_with_view_methods():
    class Strict(zp.Tab):
        def _validate(self, name, **kwargs):
            self._validated.append((name, kwargs))
            raise LookupError(name)

    tab = Strict("T")
    tab._validated = []
    tab.page = zp.Page("P")      # a forbidden nesting, never examined without view methods
    tab._generate_entity_type("t")
    tab._generate("t", Munch(), **IDS)
    assert tab._validated == []
    with pytest.raises(LookupError):
        tab._generate_entity_type("t", view_methods=OrderedDict())
    assert tab._validated == [("t", {"view_methods": OrderedDict()})]


def test_outer_group_is_validated_before_its_children():
    page = zp.Page("P")
    page.inner = zp.Page("Inner")
    page.inner.step = zp.Step("S")
    with pytest.raises(TypeError) as info:
        page._generate_entity_type("p", view_methods={})
    assert str(info.value) == "Not allowed to add a Page/Step as attribute of Page ('p.inner')"


# ---------------------------------------------------------------------------
# Group base: evaluation


def test_evaluation_calls_children_and_regenerates_the_dict_without_keywords():
    class Watched(zp.Section):
        def _generate_entity_type(self, name, **kwargs):
            self._definitions.append((name, kwargs))
            return super()._generate_entity_type(name, **kwargs)

    section = Watched("S", initially_expanded=True)
    section._definitions = []
    child = Recorder(records=[{"label": "x", "parametrization_path": "s.c", "message": None}], tag="c")
    section.c = child
    result = section._generate("s", Munch(a=1), **IDS)
    assert section._definitions == [("s", {})]
    assert child.calls[0] == ("evaluation", ("s.c", Munch(a=1)), list(IDS.items()))
    assert child.calls[1] == ("definition", ("s.c",), [("view_methods", None), ("settings", None)])
    assert result["parametrization"]["content"] == [{"evaluated": "c", "path": "s.c"}]
    assert result["callback_exceptions"] == child.records


@pytest.mark.parametrize("error, message", [(UserError("Check the span"), "Check the span"),
                                            (ValueError("broken"), None)])
def test_failing_visibility_becomes_a_record_after_the_children(caplog, error, message):
    tab = zp.Tab("Loads", visible=_raising(error))
    child_record = {"label": "F", "parametrization_path": "t.f", "message": "child"}
    tab.f = Recorder(records=[child_record])
    with caplog.at_level(logging.ERROR, logger="zelvan.parametrization"):
        result = tab._generate("t", Munch(), **IDS)
    group = result["parametrization"]
    assert group["visible"] is None
    assert group["callback_exceptions"] == [{"origin": "visible", "message": message}]
    assert list(group) == GROUP_KEYS + ["callback_exceptions"]
    assert result["callback_exceptions"] == [
        child_record, {"label": "Loads", "parametrization_path": "t", "message": message}]
    assert list(result["callback_exceptions"][1]) == ["label", "parametrization_path", "message"]
    assert [record.exc_info[1] for record in caplog.records] == [error]


def test_invisible_group_still_evaluates_its_children():
    page = zp.Page("P", visible=zp.Lookup("show"))
    record = {"label": "F", "parametrization_path": "p.f", "message": None}
    child = Recorder(records=[record])
    page.f = child
    result = page._generate("p", Munch(show=False), **IDS)
    assert result["parametrization"]["visible"] is False
    assert result["parametrization"]["callback_exceptions"] == []
    assert result["callback_exceptions"] == [record]
    assert child.calls[0][0] == "evaluation"


def test_visibility_goes_through_the_field_evaluator():
    with caught() as texts:
        result = zp.Section("S", visible=zp.Lookup("missing.key"))._generate("s", Munch(), **IDS)
    assert result["parametrization"]["visible"] is True
    assert texts == ["Operand 'Lookup(missing.key)' that is used to set visibility of an input field points to a "
                     "target which cannot be found in the parametrization, please check your logic. Visibility will "
                     "be set to True."]


@pytest.mark.parametrize("answer, error", [({"callback_exceptions": []}, KeyError),
                                           ({"parametrization": {}}, KeyError)])
def test_incomplete_child_result_fails(answer, error):
    class Broken(Recorder):
        def _generate(self, *args, **kwargs):
            return answer

    tab = zp.Tab("T")
    tab.b = Broken()
    with pytest.raises(error):
        tab._generate("t", Munch(), **IDS)


# ---------------------------------------------------------------------------
# Page


@pytest.mark.parametrize("cls", [zp.Page, zp.Step])
@pytest.mark.parametrize("width, error, text", [
    (20, None, None),
    (80, None, None),
    (None, None, None),
    (19, ValueError, "Page/Step input argument 'width' should be between 20 and 80."),
    (81, ValueError, "Page/Step input argument 'width' should be between 20 and 80."),
    (10 ** 30, ValueError, "Page/Step input argument 'width' should be between 20 and 80."),
    (True, TypeError, "Page/Step input argument 'width' should be of type 'int'."),
    (50.0, TypeError, "Page/Step input argument 'width' should be of type 'int'."),
    ("40", TypeError, "Page/Step input argument 'width' should be of type 'int'."),
    (type("MyInt", (int,), {})(40), TypeError, "Page/Step input argument 'width' should be of type 'int'."),
])
def test_width(cls, width, error, text):
    if error is None:
        assert cls("P", width=width)._generate_entity_type("p")["width"] == width
        return
    with pytest.raises(error) as info:
        cls("P", width=width)
    assert str(info.value) == text


def test_base_checks_come_before_the_width_check():
    with pytest.raises(ValueError, match="description"):
        zp.Page("P", description="d" * 201, width=True)


class _StrSubclass(str):
    pass


@pytest.mark.parametrize("views, expected", [
    (None, []),
    ("view_a", ["view_a"]),
    (("view_a", "view_b"), ["view_a", "view_b"]),
    (["view_a"], ["view_a"]),
    ({"view_a": 1, "view_b": 2}, ["view_a", "view_b"]),
    (_StrSubclass("ab"), ["a", "b"]),
    ((name for name in ["g1", "g2"]), ["g1", "g2"]),
])
def test_views_are_normalised(views, expected):
    page = zp.Page("P", views=views)
    assert page._views == expected and type(page._views) is list
    if isinstance(views, list):
        assert page._views is not views


def test_views_of_another_type_are_refused_without_context():
    with pytest.raises(TypeError) as info:
        zp.Page("P", views=5)
    assert str(info.value) == "Page/Step input 'views' should be of type 'str' or 'Sequence[str]', got <class 'int'>"
    assert info.value.__cause__ is None and info.value.__suppress_context__


def test_views_iteration_errors_propagate():
    class BadIterable:
        def __iter__(self):
            raise ValueError("no iteration")

    class BadItems:
        def __iter__(self):
            yield "a"
            raise TypeError("half way")

    with pytest.raises(ValueError, match="no iteration"):
        zp.Page("P", views=BadIterable())
    with pytest.raises(TypeError, match="half way"):
        zp.Page("P", views=BadItems())


def test_page_dict_holds_the_pages_own_views_list():
    page = zp.Page("P", views=["v"], width=50)
    d = page._generate_entity_type("p")
    assert list(d) == PAGE_KEYS
    assert d["views"] is page._views
    assert (d["type"], d["width"], d["visible"]) == ("page", 50, None)
    evaluated = page._generate("p", Munch(), **IDS)["parametrization"]
    assert list(evaluated) == PAGE_KEYS + ["callback_exceptions"]


def test_missing_view_is_reported_with_reprs():
    page = zp.Page("P", views=["view_map", "view_data"])
    page._generate_entity_type("page_2")   # no check without view methods
    with pytest.raises(ValueError) as info:
        page._generate_entity_type("page_2", view_methods=OrderedDict(view_data=None))
    assert str(info.value) == ("View method 'view_map' is defined in Page 'page_2', but could not be found in "
                               "controller.")
    page._generate_entity_type("page_2", view_methods=OrderedDict(view_map=None, view_data=None))


def test_missing_view_names_the_subclass_and_comes_before_the_children():
    class MyPage(zp.Page):
        pass

    page = MyPage("P", views="v")
    page.inner = zp.Step("S")
    with pytest.raises(ValueError) as info:
        page._validate("p", view_methods={})
    assert str(info.value) == "View method 'v' is defined in MyPage 'p', but could not be found in controller."


@pytest.mark.parametrize("holder, holder_name", [(zp.Page, "Page"), (zp.Step, "Step")])
@pytest.mark.parametrize("child", [zp.Page, zp.Step])
def test_page_refuses_pages_and_steps(holder, holder_name, child):
    group = holder("Outer")
    group.fine = zp.Tab("T")
    group.section = zp.Section("S")
    group._private = child("Hidden")     # never examined
    group.inner = child("Inner")
    group._generate_entity_type("page_1")   # no check without view methods
    with pytest.raises(TypeError) as info:
        group._generate_entity_type("page_1", view_methods=OrderedDict())
    assert str(info.value) == f"Not allowed to add a Page/Step as attribute of {holder_name} ('page_1.inner')"


def test_page_accepts_groups_and_elements():
    page = zp.Page("P", views=["v"])
    page.tab = zp.Tab("T")
    page.tab.section = zp.Section("S")
    page.tab.section.field = zp.NumberField("N")
    page.button = zp.ActionButton("Run", method="run")
    d = page._generate_entity_type("p", view_methods=OrderedDict(v=None))
    assert [child["name"] for child in d["content"]] == ["p.tab", "p.button"]
    assert d["content"][0]["content"][0]["content"][0]["name"] == "p.tab.section.field"


# ---------------------------------------------------------------------------
# Step: construction


@pytest.mark.parametrize("label", ["previous_label", "next_label"])
def test_label_limit(label):
    assert getattr(zp.Step("S", **{label: "x" * 30}), "_" + label) == "x" * 30
    with pytest.raises(ValueError) as info:
        zp.Step("Input", **{label: "x" * 31})
    assert str(info.value) == f"The '{label}' in step 'Input' exceeds the maximum number of characters (31 / 30)"


def test_label_without_length_fails_as_len_does():
    assert interpreter_error(zp.Step, "S", next_label=5) == interpreter_error(len, 5)


def test_previous_label_is_checked_before_next_label_and_after_the_page():
    with pytest.raises(ValueError, match="previous_label"):
        zp.Step("S", previous_label="x" * 31, next_label="y" * 31)
    with pytest.raises(TypeError, match="width"):
        zp.Step("S", previous_label="x" * 31, width=1.5)


def _on_next_with_kwargs(params, **kwargs):
    pass


def _on_next_without(params):
    pass


@pytest.mark.parametrize("on_next, has_on_next", [
    (None, False),
    (0, False),
    ("", False),
    (_on_next_with_kwargs, True),
])
def test_on_next_accepted(on_next, has_on_next):
    step = zp.Step("S", on_next=on_next)
    assert step._on_next is on_next
    d = step._generate_entity_type("s")
    assert d["has_on_next"] is has_on_next
    assert list(d) == STEP_KEYS


def test_on_next_refusals():
    with pytest.raises(TypeError) as info:
        zp.Step("Input", on_next=_on_next_without)
    assert str(info.value) == ("Signature of `on_next` callback '_on_next_without' in Step 'Input' should be of "
                               "format func(..., **kwargs)")
    # A truthy value that is not callable: inspect's own error.
    assert interpreter_error(zp.Step, "S", on_next="go") == interpreter_error(inspect.signature, "go")


def test_enabled_callback_needs_kwargs():
    with pytest.raises(TypeError) as info:
        zp.Step("Input", enabled=_visible_other_catch_all)
    assert str(info.value) == ("Signature of `enabled` callback '_visible_other_catch_all' in Step 'Input' should "
                               "be of format func(..., **kwargs)")
    assert zp.Step("S", enabled=_visible_with_kwargs)._enabled is _visible_with_kwargs
    with pytest.raises(TypeError, match="on_next"):   # on_next is examined first
        zp.Step("S", on_next=_on_next_without, enabled=_visible_without_catch_all)


# ---------------------------------------------------------------------------
# Step: definition and evaluation


def test_step_dicts():
    step = zp.Step("Input", views="v", description="about", previous_label="Back", next_label="On",
                   on_next=_on_next_with_kwargs, width=60, enabled=False)
    step.f = zp.NumberField("F")
    d = step._generate_entity_type("step_1", view_methods=OrderedDict(v=None))
    assert list(d) == STEP_KEYS
    assert d == {"title": "Input", "type": "step", "name": "step_1", "description": "about",
                 "parametrization_path": "step_1", "content": [d["content"][0]], "views": ["v"], "width": 60,
                 "previous_label": "Back", "next_label": "On", "has_on_next": True, "enabled": None}
    result = step._generate("step_1", Munch(), **IDS)
    evaluated = result["parametrization"]
    assert list(evaluated) == STEP_KEYS
    assert evaluated["enabled"] is False
    assert evaluated["content"][0]["parametrization_path"] == "step_1.f"
    assert result["callback_exceptions"] == []


class _Operand:
    """An operand whose `_evaluate` gives a fixed value; formats as its repr."""

    def __init__(self, value):
        self.value = value

    def _evaluate(self, params):
        return self.value

    def __repr__(self):
        return f"_Operand({self.value!r})"


_ONE_RETURNER = _returning(1)
_TYPE_ERROR_RAISER = _raising(TypeError("bad"))
_NON_BOOL_AND = zp.And(zp.Lookup("flag"), zp.Lookup("number"))
_ROW_CONSTRAINT = zp.DynamicArrayConstraint("rows", zp.IsTrue(zp.Lookup("$row.show")))
_MISSING_LOOKUP = zp.Lookup("nowhere.key")


@pytest.mark.parametrize("enabled, expected, warned", [
    (True, True, []),
    (False, False, []),
    (_returning(True), True, []),
    (_returning(False), False, []),
    (_ONE_RETURNER, True, [STEP_NOT_A_BOOL.format(_ONE_RETURNER)]),
    (_TYPE_ERROR_RAISER, True, [STEP_NOT_A_BOOL.format(_TYPE_ERROR_RAISER)]),
    (zp.Lookup("flag"), True, []),
    (zp.Lookup("off"), False, []),
    (zp.Lookup("number"), True, [STEP_NOT_A_BOOL.format(zp.Lookup("number"))]),
    (_MISSING_LOOKUP, True, [STEP_MISSING.format("nowhere.key")]),
    (zp.RowLookup("off"), False, []),
    (zp.Not(zp.Lookup("flag")), False, []),
    (_NON_BOOL_AND, True, [STEP_NOT_A_BOOL.format(_NON_BOOL_AND)]),
    (zp.IsEqual(zp.Lookup("number"), 5), True, []),
    (_ROW_CONSTRAINT, True, [STEP_NOT_A_BOOL.format(_ROW_CONSTRAINT)]),
    (zp.DynamicArrayConstraint("number", zp.IsTrue(zp.Lookup("$row.show"))), True, []),
    (_Operand("yes"), True, [STEP_NOT_A_BOOL.format("_Operand('yes')")]),
])
def test_enabled_evaluation(enabled, expected, warned):
    params = Munch(flag=True, off=False, number=5, rows=[{"show": True}, {"show": False}])
    with caught() as texts:
        outcome = zp.Step._handle_step_enabled_constraint(enabled, params, **IDS)
    assert outcome == (expected, None) and type(outcome) is tuple
    assert type(outcome[0]) is bool
    assert texts == warned


def test_enabled_callback_receives_keywords_only():
    seen = []

    def enabled(*args, **kwargs):
        seen.append((args, kwargs))
        return True

    params = Munch(a=1)
    assert zp.Step._get_step_enabled(enabled, params, **IDS) is True
    assert seen == [((), {"params": params, **IDS})]


@pytest.mark.parametrize("enabled, message", [
    (_raising(UserError("Fill in the span first")), "Fill in the span first"),
    (_raising(ValueError("broken")), None),
    (None, None),
    (5, None),
])
def test_failing_enabled_becomes_a_record(caplog, enabled, message):
    with caplog.at_level(logging.ERROR, logger="zelvan.parametrization"), caught() as texts:
        outcome = zp.Step._handle_step_enabled_constraint(enabled, Munch(), **IDS)
    assert outcome == (None, {"origin": "enabled", "message": message})
    assert texts == []
    assert len(caplog.records) == 1 and caplog.records[0].exc_info is not None


def test_exceptions_outside_exception_propagate():
    class Stop(BaseException):
        pass

    with pytest.raises(Stop):
        zp.Step._handle_step_enabled_constraint(_raising(Stop()), Munch(), **IDS)


def test_step_records_come_after_the_childrens():
    step = zp.Step("Analysis", enabled=_raising(UserError("not yet")))
    first = {"label": "A", "parametrization_path": "s.a", "message": "one"}
    second = {"label": "B", "parametrization_path": "s.b", "message": None}
    step.a = Recorder(records=[first])
    step.b = Recorder(records=[second])
    with caplog_silenced():
        result = step._generate("s", Munch(), **IDS)
    assert result["callback_exceptions"] == [
        first, second, {"label": "Analysis", "parametrization_path": "s", "message": "not yet"}]
    evaluated = result["parametrization"]
    assert evaluated["enabled"] is None
    assert list(evaluated) == STEP_KEYS


@contextlib.contextmanager
def caplog_silenced():
    logger = logging.getLogger("zelvan.parametrization")
    disabled = logger.disabled
    logger.disabled = True
    try:
        yield
    finally:
        logger.disabled = disabled


def test_step_uses_its_own_enabled_handler():
    class MyStep(zp.Step):
        @classmethod
        def _handle_step_enabled_constraint(cls, *args, **kwargs):
            raise AssertionError("the handler of Step itself is used")

        @staticmethod
        def _get_step_enabled(*args, **kwargs):
            raise AssertionError("the evaluation of Step itself is used")

    step = MyStep("S", enabled=False)
    assert step._generate("s", Munch(), **IDS)["parametrization"]["enabled"] is False


# ---------------------------------------------------------------------------
# Tab and Section


NESTING = [
    (zp.Tab, zp.Page, "Not allowed to add a Page/Step as attribute of a Tab ('tab_1.inner')"),
    (zp.Tab, zp.Step, "Not allowed to add a Page/Step as attribute of a Tab ('tab_1.inner')"),
    (zp.Tab, zp.Tab, "Not allowed to add a Tab as attribute of a Tab ('tab_1.inner')"),
    (zp.Section, zp.Page, "Not allowed to add a Page/Step as attribute of a Section ('tab_1.inner')"),
    (zp.Section, zp.Step, "Not allowed to add a Page/Step as attribute of a Section ('tab_1.inner')"),
    (zp.Section, zp.Tab, "Not allowed to add a Tab as attribute of a Section ('tab_1.inner')"),
    (zp.Section, zp.Section, "Not allowed to add a Section as attribute of a Section ('tab_1.inner')"),
]


@pytest.mark.parametrize("holder, child, text", NESTING)
def test_forbidden_nesting(holder, child, text):
    group = holder("Outer")
    group.field = zp.TextField("Text")
    group._private = child("Hidden")
    group.inner = child("Inner")
    group._generate_entity_type("tab_1")   # passes without view methods
    with pytest.raises(TypeError) as info:
        group._generate_entity_type("tab_1", view_methods=OrderedDict())
    assert str(info.value) == text


def test_subclass_instances_count_as_their_base():
    class MyTab(zp.Tab):
        pass

    class MyHolder(zp.Tab):
        pass

    holder = MyHolder("Outer")
    holder.inner = MyTab("Inner")
    with pytest.raises(TypeError) as info:
        holder._validate("t", anything=1)
    assert str(info.value) == "Not allowed to add a Tab as attribute of a Tab ('t.inner')"


def test_section_reports_the_first_refused_child():
    section = zp.Section("S")
    section.tab = zp.Tab("T")
    section.page = zp.Page("P")
    with pytest.raises(TypeError, match=r"a Tab as attribute of a Section \('s.tab'\)"):
        section._validate("s")


def test_allowed_nesting_generates():
    class Parametrization(zp.Parametrization):
        page = zp.Page("P", views="v")
        page.tab = zp.Tab("T")
        page.tab.section = zp.Section("S")
        page.tab.section.f = zp.NumberField("F")
        page.tab.button = zp.ActionButton("Run", method="run")

    definition = Parametrization()._generate_entity_type(view_methods=OrderedDict(v=None))
    assert definition[0]["content"][0]["content"][0]["content"][0]["name"] == "page.tab.section.f"


@pytest.mark.parametrize("expanded, settings_given, written", [
    (False, True, True),
    (True, True, True),
    (None, True, False),
    (False, False, False),
])
def test_section_expansion_setting(expanded, settings_given, written):
    settings = _EntityTypeSettings() if settings_given else None
    section = zp.Section("S", initially_expanded=expanded)
    d = section._generate_entity_type("s", settings=settings)
    assert list(d) == SECTION_KEYS and d["initially_expanded"] is expanded
    if settings_given:
        assert settings.section_expansion_setting == ("local-per-section" if written else None)


def test_section_writes_the_setting_after_its_children():
    settings = _EntityTypeSettings()
    seen = []

    class Child(Recorder):
        def _generate_entity_type(self, *args, **kwargs):
            seen.append(kwargs["settings"].section_expansion_setting)
            return {}

    section = zp.Section("S", initially_expanded=True)
    section.child = Child()
    section._generate_entity_type("s", settings=settings)
    assert seen == [None]
    assert settings.section_expansion_setting == "local-per-section"


def test_falsy_settings_object_is_not_written():
    class Falsy(_EntityTypeSettings):
        def __bool__(self):
            return False

    settings = Falsy()
    zp.Section("S", initially_expanded=True)._generate_entity_type("s", settings=settings)
    assert settings.section_expansion_setting is None


def test_tab_and_section_within_parametrization_evaluate_with_records():
    class Parametrization(zp.Parametrization):
        tab = zp.Tab("Loads", visible=_raising(UserError("hidden")))
        tab.section = zp.Section("Wind", initially_expanded=False)
        tab.section.speed = zp.NumberField("Speed", visible=_raising(UserError("no speed")))

    with caplog_silenced():
        elements, records = Parametrization()._generate(Munch(), 1, "e", 2)
    assert [e["type"] for e in elements] == ["tab"]
    assert elements[0]["content"][0]["content"][0]["parametrization_path"] == "tab.section.speed"
    assert records == [
        {"source": "parametrization", "label": "Speed", "parametrization_path": "tab.section.speed",
         "message": "no speed"},
        {"source": "parametrization", "label": "Loads", "parametrization_path": "tab", "message": "hidden"},
    ]


# ---------------------------------------------------------------------------
# Declarations


@pytest.mark.parametrize("member, text", [
    (zp._Group._generate_entity_type,
     "(self, name: 'str', *, view_methods: 'Optional[OrderedDict]' = None, "
     "settings: 'Optional[_EntityTypeSettings]' = None) -> 'dict'"),
    (zp._Group._generate,
     "(self, name: 'str', params: 'Munch', *, entity_id: 'int', entity_name: 'str', workspace_id: 'int') "
     "-> 'dict[str, Union[dict, list]]'"),
    (zp._Group._validate, "(self, name: 'str', *, view_methods: 'OrderedDict') -> 'None'"),
    (zp.Page._validate, "(self, name: 'str', *, view_methods: 'OrderedDict') -> 'None'"),
    (zp.Tab._validate, "(self, name: 'str', **__: 'Any') -> 'None'"),
    (zp.Section._validate, "(self, name: 'str', **__: 'Any') -> 'None'"),
    (zp.Step._handle_step_enabled_constraint,
     "(constraint: 'Union[bool, BoolOperator, Lookup, FunctionLookup, Callable]', params: 'Munch', *, "
     "entity_id: 'int', entity_name: 'str', workspace_id: 'int') -> 'tuple[Optional[bool], Optional[dict]]'"),
    (zp.Step._get_step_enabled,
     "(operand: 'Union[bool, BoolOperator, Lookup, FunctionLookup, Callable]', params: 'Munch', *, "
     "entity_id: 'int', entity_name: 'str', workspace_id: 'int') -> 'bool'"),
])
def test_signatures(member, text):
    assert str(inspect.signature(member)) == text


def test_class_layout():
    assert zp.Step.__mro__[1:3] == (zp.Page, zp._Group)
    assert zp._Group.__bases__ == (zp._AttrGroup,)
    assert [zp.Page._type, zp.Step._type, zp.Tab._type, zp.Section._type] == ["page", "step", "tab", "section"]
    assert isinstance(inspect.getattr_static(zp.Step, "_handle_step_enabled_constraint"), classmethod)
    assert isinstance(inspect.getattr_static(zp.Step, "_get_step_enabled"), staticmethod)
    assert "_generate" not in vars(zp.Page) and "_generate" not in vars(zp.Tab)
    assert "_generate_entity_type" not in vars(zp.Tab) and "_generate" not in vars(zp.Section)
    assert {"Page", "Step", "Tab", "Section"} <= set(zp.__all__)


def test_step_calls_the_page_members_by_name():
    # A step builds on Page itself: a class between Step and Page in a subclass's MRO is passed over.
    calls = []

    class Between(zp.Page):
        def __init__(self, *args, **kwargs):
            calls.append("init")
            super().__init__(*args, **kwargs)

        def _generate_entity_type(self, *args, **kwargs):
            calls.append("definition")
            return super()._generate_entity_type(*args, **kwargs)

    class Wizard(zp.Step, Between):
        pass

    step = Wizard("S")
    assert step._generate_entity_type("s") == zp.Step("S")._generate_entity_type("s")
    assert calls == []
    Between("P")._generate_entity_type("p")
    assert calls == ["init", "definition"]


def _deep_tabs(depth, hook=None):
    class Key(str):
        def __format__(self, spec):
            return "formatted_" + str.__format__(self, spec)

    top = group = zp.Tab("t0")
    for level in range(1, depth):
        group.f = zp.NumberField("f", visible=hook or True)
        setattr(group, Key("odd"), zp.TextField("odd"))
        group.g = zp.Tab(f"t{level}")
        group = group.g
    group.f = zp.NumberField("f")

    class Deep(zp.Parametrization):
        top = None

    Deep.top = top
    return Deep()


@pytest.mark.parametrize("mutate", [False, True], ids=["as declared", "a callback adds children on the way"])
def test_deep_groups_evaluate_alike_with_and_without_the_kept_paths(mutate):
    from support.outcomes import assert_same_both_ways

    def run():
        added = []

        def hook(params, **kwargs):
            if mutate:
                holder = params["holder"]
                setattr(holder, f"late{len(added)}", zp.NumberField("late"))
                added.append(1)
            return True

        parametrization = _deep_tabs(40, hook)
        params = Munch(holder=parametrization.top.g.g)
        first = parametrization._generate(params, 1, "e", 1)
        return first, parametrization._generate(params, 1, "e", 1)

    assert_same_both_ways(run)
