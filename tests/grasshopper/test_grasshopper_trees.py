"""Grasshopper data trees: input parameters turned into one tree per parameter."""

import gc
import inspect
import re

import pytest

import zelvan.external.grasshopper as gh


def reference_index_of_branch(branch_input):
    return [int(i) for i in re.findall(r"\d+", branch_input)]


class ReferenceTree:
    def __init__(self, name):
        self.data = {"ParamName": name, "InnerTree": {}}

    def append(self, path, items):
        key = ""
        for element in path:
            key = str(element) if key == "" else key + ";" + str(element)
        self.data["InnerTree"][key] = [{"data": item} for item in items]


def reference_convert(d):
    """What the conversion does, in plain Python (an empty branch gives an empty item list)."""
    trees = []
    for key, value in d.items():
        tree = ReferenceTree(key)
        if isinstance(value, dict):
            for branch, values in value.items():
                path = reference_index_of_branch(branch)
                if values and isinstance(values[0], dict):
                    items = [v["data"] for v in values]
                else:
                    items = [str(v) for v in values]
                tree.append(path, items)
        elif isinstance(value, bool):
            tree.append([{0}], [value])
        elif isinstance(value, list):
            tree.append([{0}], value)
        else:
            tree.append([{0}], [str(value)])
        trees.append(tree)
    return trees


class Text:
    def __str__(self):
        return "text form"


class Three(int):
    def __str__(self):
        return "three"


CASES = {
    "empty": {},
    "class example": {"my_int": 1, "my_bool": True, "my_string": "test", "my_list": [1, 2, 3],
                      "my_dict": {"{0;0;0}": [1], "{0;1;1}": [1, 2, 3]}},
    "scalars": {"f": 1.5, "n": None, "t": (1, 2), "b": False, "o": Text(), "s": "ä"},
    "list elements keep their type": {"l": [True, [1, 2], {"k": 1}, 2.5, None]},
    "dict without branches": {"d": {}},
    "same path twice": {"d": {"{0;1}": [1], "{2}": [2], "0;1": [3], "{0, 1}": [4]}},
    "branch without digits": {"d": {"{}": [1]}},
    "item dicts keep only data": {"d": {"{0}": [{"data": 1, "x": 2}, {"data": "a"}]}},
    "first item decides": {"d": {"{0}": [1, {"data": 2}]}},
    "empty branch": {"d": {"{0;1}": [], "{0;2}": [1]}},
    "tuple branch values": {"d": {"{1}": (1, 2)}},
    "unicode digits": {"d": {"{\u0661\u0662;3}": [1]}},
    "ints at the edges": {"d": {"{0}": [0, -1, 7, -10, 2**63 - 1, -2**63, 2**63, -2**63 - 1, 10**30, True, Three(3)]},
                          "n": -2**63, "m": 2**64},
    "parameter name kept": {5: 1, None: "x"},
}


@pytest.mark.parametrize("d", CASES.values(), ids=CASES.keys())
def test_conversion_matches_the_plain_python_form(d):
    trees = gh._convert_dict_to_gh_trees(d)
    assert all(type(tree) is gh._DataTree for tree in trees)
    assert [tree.data for tree in trees] == [tree.data for tree in reference_convert(d)]
    assert all(list(tree.data) == ["ParamName", "InnerTree"] for tree in trees)


def test_class_example_gives_the_documented_trees():
    trees = gh._convert_dict_to_gh_trees(CASES["class example"])
    assert [tree.data for tree in trees] == [
        {"ParamName": "my_int", "InnerTree": {"{0}": [{"data": "1"}]}},
        {"ParamName": "my_bool", "InnerTree": {"{0}": [{"data": True}]}},
        {"ParamName": "my_string", "InnerTree": {"{0}": [{"data": "test"}]}},
        {"ParamName": "my_list", "InnerTree": {"{0}": [{"data": 1}, {"data": 2}, {"data": 3}]}},
        {"ParamName": "my_dict", "InnerTree": {"0;0;0": [{"data": "1"}],
                                               "0;1;1": [{"data": "1"}, {"data": "2"}, {"data": "3"}]}},
    ]


def test_edge_forms():
    [same] = gh._convert_dict_to_gh_trees(CASES["same path twice"])
    # One entry for "0;1", at the place of the first, holding the items of the last.
    assert same.data["InnerTree"] == {"0;1": [{"data": "4"}], "2": [{"data": "2"}]}
    [nodigits] = gh._convert_dict_to_gh_trees(CASES["branch without digits"])
    assert nodigits.data["InnerTree"] == {"": [{"data": "1"}]}
    [empty] = gh._convert_dict_to_gh_trees(CASES["empty branch"])
    assert empty.data["InnerTree"] == {"0;1": [], "0;2": [{"data": "1"}]}
    [first] = gh._convert_dict_to_gh_trees(CASES["first item decides"])
    assert first.data["InnerTree"] == {"0": [{"data": "1"}, {"data": "{'data': 2}"}]}
    scalars = gh._convert_dict_to_gh_trees(CASES["scalars"])
    assert [tree.data["InnerTree"]["{0}"][0]["data"] for tree in scalars] == [
        "1.5", "None", "(1, 2)", False, "text form", "ä"]


def test_nothing_is_copied():
    nested, inner, name = [1, 2], {"k": 1}, "parameter"
    value = {"x": 1}
    [listed, branched] = gh._convert_dict_to_gh_trees({name: [nested, inner], "b": {"{0}": [{"data": value}]}})
    assert listed.data["ParamName"] is name
    items = listed.data["InnerTree"]["{0}"]
    assert items[0]["data"] is nested and items[1]["data"] is inner
    assert branched.data["InnerTree"]["0"][0]["data"] is value


def test_a_mapping_that_is_not_a_dict_is_walked_through_items():
    class Parameters:
        def items(self):
            return iter([("a", 1), ("b", [2])])

    assert [tree.data for tree in gh._convert_dict_to_gh_trees(Parameters())] == [
        {"ParamName": "a", "InnerTree": {"{0}": [{"data": "1"}]}},
        {"ParamName": "b", "InnerTree": {"{0}": [{"data": 2}]}},
    ]


@pytest.mark.parametrize("d, error, text", [
    (None, AttributeError, "'NoneType' object has no attribute 'items'"),
    ([], AttributeError, "'list' object has no attribute 'items'"),
    ({"d": {0: [1]}}, TypeError, "expected string or bytes-like object"),
    ({"d": {b"{0}": [1]}}, TypeError, "cannot use a string pattern on a bytes-like object"),
    ({"d": {"{0}": [{"data": 1}, {"x": 2}]}}, KeyError, "'data'"),
    ({"d": {"{0}": [{"data": 1}, 2]}}, TypeError, "'int' object is not subscriptable"),
    ({"d": {"{0}": 5}}, TypeError, "'int' object is not subscriptable"),
])
def test_conversion_failures_propagate(d, error, text):
    with pytest.raises(error, match=re.escape(text)):
        gh._convert_dict_to_gh_trees(d)


@pytest.mark.parametrize("branch, path", [
    ("{0;1;1}", [0, 1, 1]), ("{12;3}", [12, 3]), ("{0;-1}", [0, 1]), ("{}", []), ("", []),
    ("007", [7]), ("\u0661\u0662", [12]), ("1" * 30, [int("1" * 30)]),
])
def test_index_of_branch(branch, path):
    assert gh._index_of_branch(branch) == path == reference_index_of_branch(branch)


# --- _DataTree ----------------------------------------------------------------------------------


@pytest.mark.parametrize("path, key", [
    ([0, 1, 1], "0;1;1"), ([7], "7"), ([{0}], "{0}"), ([], ""), (["", 5], "5"), ([5, ""], "5;"), ((1, 2), "1;2"),
])
def test_append_stores_the_items_under_the_path_key(path, key):
    tree = gh._DataTree("p")
    items = [1, "a"]
    assert tree.append(path, items) is None
    assert tree.data == {"ParamName": "p", "InnerTree": {key: [{"data": 1}, {"data": "a"}]}}
    tree.append(path, (x for x in [3]))
    assert tree.data["InnerTree"] == {key: [{"data": 3}]}


class Shown:
    """A path element whose str() is logged, and may do something to the path it is in first."""

    def __init__(self, log, text, act=None):
        self.log, self.text, self.act = log, text, act

    def __str__(self):
        self.log.append(self.text if isinstance(self.text, str) else repr(self.text))
        if self.act is not None:
            self.act()
        if isinstance(self.text, BaseException):
            raise self.text
        return self.text


class Marked(str):
    """A str subclass a __str__ may return; the key keeps it where a plain assignment would."""


def _grows(log, path):
    def act():
        if len(path) < 12:
            path.append(Shown(log, str(len(path))))
    return act


def _shrinks(path):
    def act():
        if path:
            del path[0]
    return act


def _path_case(name, log):
    """A fresh path of the case `name` whose elements log their str() into `log`."""
    s = lambda text, act=None: Shown(log, text, act)   # noqa: E731
    if name == "ints":
        return list(range(200))
    if name == "long":
        # Long enough for the key's buffer to grow many times; the reference builds its key in quadratic time, which
        # under the debug interpreter took minutes at 100,000 elements.
        return list(range(20_000)) + ["", "x" * 1000, -1, 2**70]
    if name == "empty texts first":
        return [s(""), s(""), s("a"), s(""), s("b")]
    if name == "only empty texts":
        return [s(""), Marked(""), s("")]
    if name == "empty text last":
        return [s("a"), s("")]
    if name == "str subclass alone":
        return [s(""), s(Marked("m"))]
    if name == "str subclass joined":
        return [s(Marked("m")), s(Marked("n"))]
    if name == "str raises":
        return [s("a"), s("b"), s(KeyError("c")), s("d")]
    if name == "str raises first":
        return [s(RuntimeError("first"))]
    if name == "str gives an int":
        return [s("a"), s(5), s("c")]
    if name == "str gives None while empty":
        return [s(""), s(None)]
    if name == "grows the path":
        path = [s("a")]
        path.append(s("b", _grows(log, path)))
        path[1].act = _grows(log, path)
        return path
    if name == "shrinks the path":
        path = []
        path += [s("a", _shrinks(path)), s("b", _shrinks(path)), s("c"), s("d"), s("e")]
        return path
    if name == "clears the path":
        path = []
        path += [s("a"), s("b", path.clear), s("c")]
        return path
    if name == "texts of every width":
        return [s("\u00e9"), 5, s("\u4e2d"), 2**70, s("\U0001F600"), s("\udc80"), s("b"), True]
    if name == "wide text first":
        return [s("\U0001F600"), s("a"), 12]
    if name == "generator":
        return (s(str(i)) for i in range(5))
    if name == "tuple":
        return (1, s(""), {0})
    if name == "not iterable":
        return 5
    raise AssertionError(name)


PATH_CASES = ["ints", "long", "empty texts first", "only empty texts", "empty text last", "str subclass alone",
              "str subclass joined", "str raises", "str raises first", "str gives an int", "str gives None while empty",
              "grows the path", "shrinks the path", "clears the path", "texts of every width", "wide text first",
              "generator", "tuple", "not iterable"]


def _append_outcome(tree_class, name):
    log = []
    path = _path_case(name, log)
    tree = tree_class("p")
    try:
        tree.append(path, [1])
    except Exception as error:   # noqa: BLE001 - the outcome is compared
        return ("raised", type(error), str(error)), log
    [(key, items)] = tree.data["InnerTree"].items()
    return ("key", key, type(key), items), log


@pytest.mark.parametrize("name", PATH_CASES)
def test_path_key_is_the_plain_python_key(name):
    # The same key (its type too), the same error, and str() called on the same elements in the same order,
    # whatever the elements' str() does to the path while it is walked.
    assert _append_outcome(gh._DataTree, name) == _append_outcome(ReferenceTree, name)


def test_append_of_items_that_cannot_be_walked_leaves_the_tree():
    tree = gh._DataTree("p")
    tree.append([0], [1])
    with pytest.raises(TypeError):
        tree.append([1], 5)
    assert tree.data["InnerTree"] == {"0": [{"data": 1}]}


def test_replacements_of_the_module_members_are_used(monkeypatch):
    calls = []

    class RecordingTree(gh._DataTree):
        def append(self, path, items):
            calls.append((path, items))
            super().append(path, items)

    monkeypatch.setattr(gh, "_DataTree", RecordingTree)
    monkeypatch.setattr(gh, "_index_of_branch", lambda branch: [len(branch)])
    listed = [1, 2]
    trees = gh._convert_dict_to_gh_trees({"a": 1, "b": True, "c": listed, "d": {"xyz": [1, {"data": 2}]}})
    assert calls == [([{0}], ["1"]), ([{0}], [True]), ([{0}], listed), ([3], ["1", "{'data': 2}"])]
    assert calls[2][1] is listed
    assert [tree.data["InnerTree"] for tree in trees] == [
        {"{0}": [{"data": "1"}]}, {"{0}": [{"data": True}]}, {"{0}": [{"data": 1}, {"data": 2}]},
        {"3": [{"data": "1"}, {"data": "{'data': 2}"}]}]


class Reversed(list):
    """A list that walks its items backwards."""

    def __iter__(self):
        return iter(self[::-1])


class ReversedTuple(tuple):
    def __iter__(self):
        return iter(self[::-1])


def test_list_and_tuple_subclasses_are_walked_through_their_own_iteration():
    tree = gh._DataTree("p")
    tree.append([0], Reversed([1, 2]))
    tree.append([1], ReversedTuple((1, 2)))
    assert tree.data["InnerTree"] == {"0": [{"data": 2}, {"data": 1}], "1": [{"data": 2}, {"data": 1}]}
    d = {"l": Reversed([1, [2]]), "d": {"{0}": Reversed([1, 2]), "{1}": ReversedTuple(({"data": 1}, {"data": 2}))}}
    trees = gh._convert_dict_to_gh_trees(d)
    assert [t.data for t in trees] == [t.data for t in reference_convert(d)] == [
        {"ParamName": "l", "InnerTree": {"{0}": [{"data": [2]}, {"data": 1}]}},
        {"ParamName": "d", "InnerTree": {"0": [{"data": "2"}, {"data": "1"}], "1": [{"data": 2}, {"data": 1}]}},
    ]


class Growing:
    """An item whose str() adds an item to the list it is in."""

    def __init__(self, into):
        self.into = into

    def __str__(self):
        self.into.append(len(self.into))
        return "grew"


class Missing(dict):
    def __missing__(self, key):
        return f"no {key}"


class Collider:
    """A dict key that compares like "data" by hash, and empties a list when compared while armed."""

    def __init__(self):
        self.empties = None

    def __hash__(self):
        return hash("data")

    def __eq__(self, other):
        if self.empties is not None:
            self.empties.clear()
        return False


def test_built_in_items_and_the_caller_s_items_mixed_in_a_branch():
    # Built-in items are converted in place; from the first other item on the walk goes step by step,
    # and sees what that item's code does to the list.
    growing = [1, 2.5]
    growing += [Growing(growing), "x", None]
    collider = Collider()
    emptied = [{"data": 1}, {collider: 0, "data": 2}, {"data": 3}]
    collider.empties = emptied
    d = {"d": {"{0}": growing, "{1}": (1, Text(), True), "{2}": [{"data": 1}, Missing(), {"data": [3]}],
               "{3}": [{"data": 1}, {"data": 2}, Missing(data=5)]}}
    expected = [t.data for t in reference_convert(d)]
    growing[:] = growing[:5]
    assert [t.data for t in gh._convert_dict_to_gh_trees(d)] == expected
    assert expected[0]["InnerTree"]["0"][-1] == {"data": "5"}
    copy = list(emptied)
    assert [t.data for t in gh._convert_dict_to_gh_trees({"e": {"{0}": emptied}})] == [
        {"ParamName": "e", "InnerTree": {"0": [{"data": 1}, {"data": 2}]}}]
    assert emptied == [] and [v["data"] for v in copy] == [1, 2, 3]


def test_a_tree_is_only_looked_into_when_a_branch_is_appended(monkeypatch):
    # A tree kind of the caller's whose data has no "InnerTree" yet: converting a parameter without
    # branches never appends, so nothing fails.
    class BareTree(gh._DataTree):
        def __init__(self, name):
            self.data = {"ParamName": name}

    monkeypatch.setattr(gh, "_DataTree", BareTree)
    [tree] = gh._convert_dict_to_gh_trees({"d": {}})
    assert tree.data == {"ParamName": "d"}
    with pytest.raises(KeyError, match="InnerTree"):
        gh._convert_dict_to_gh_trees({"a": 1})


# --- the collector -----------------------------------------------------------------------------


@pytest.fixture
def collections():
    """The generations of the collections that start while the fixture is in use."""
    started = []

    def record(phase, info):
        if phase == "start":
            started.append(info["generation"])

    threshold = gc.get_threshold()
    gc.set_threshold(100)
    gc.callbacks.append(record)
    yield started
    gc.callbacks.remove(record)
    gc.set_threshold(*threshold)


def test_no_collection_interrupts_a_conversion_of_built_in_values(collections):
    d = {"l": list(range(3000)), "s": "x", "b": True, "n": None, "f": 1.5, **{f"p{i}": i for i in range(300)},
         "d": {f"{{0;{i}}}": [1, 2.5, "x", None, True] for i in range(300)},
         "items": {f"{{{i}}}": [{"data": [i]}, {"data": i}] for i in range(300)}}
    collections.clear()
    trees = gh._convert_dict_to_gh_trees(d)
    count = len(collections)   # at most the one that may start as soon as Python code runs again
    assert count <= 1
    assert [tree.data for tree in trees] == [tree.data for tree in reference_convert(d)]


def test_code_of_the_caller_runs_with_the_collector_as_usual(monkeypatch):
    seen = []

    class Shown:
        def __str__(self):
            seen.append(gc.isenabled())
            return "shown"

    class Tree(gh._DataTree):
        def append(self, path, items):
            seen.append(gc.isenabled())
            super().append(path, items)

    gh._convert_dict_to_gh_trees({"a": 1, "b": Shown(), "d": {"{0}": [1, Shown()]}})
    monkeypatch.setattr(gh, "_DataTree", Tree)
    gh._convert_dict_to_gh_trees({"a": 1})
    assert seen == [True, True, True]


@pytest.mark.parametrize("enabled", [True, False])
def test_the_collector_is_left_as_it_was(enabled):
    (gc.enable if enabled else gc.disable)()
    try:
        gh._convert_dict_to_gh_trees({"a": [1], "d": {"{0}": [1]}})
        assert gc.isenabled() is enabled
        with pytest.raises(KeyError):
            gh._convert_dict_to_gh_trees({"a": [1], "d": {"{0}": [{"data": 1}, {"x": 2}]}})
        assert gc.isenabled() is enabled
    finally:
        gc.enable()


# --- introspection ------------------------------------------------------------------------------


def test_members_introspect_like_defs():
    assert str(inspect.signature(gh._DataTree.__init__)) == "(self, name: 'str')"
    assert str(inspect.signature(gh._DataTree.append)) == "(self, path: 'list', items: 'list')"
    assert str(inspect.signature(gh._index_of_branch)) == "(branch_input: 'str') -> 'List[int]'"
    assert str(inspect.signature(gh._convert_dict_to_gh_trees)) == "(d: 'dict') -> 'List[_DataTree]'"
    assert gh._DataTree.append.__doc__.startswith("Append a path to this tree")
    assert gh._index_of_branch.__doc__ == "Translate a branch index to a list of integers"
    assert "Hops parameter names" in gh._convert_dict_to_gh_trees.__doc__
    assert gh._DataTree.__bases__ == (object,) and gh._DataTree.__module__ == "zelvan.external.grasshopper"


# --- the caller's code run by collections ---------------------------------------------------------


@pytest.mark.parametrize("form", ["list", "texts", "item dicts"])
def test_items_cleared_by_a_collection_during_the_walk(form):
    """A collection started by the walk's own allocations may change the items: what is left is read, as a
    plain loop over the list would read it, and nothing freed is touched."""
    from support.gc_hooks import at_every_collection

    items = []
    with at_every_collection(items.clear):
        for _ in range(200):
            if form == "list":
                items[:] = [object() for _ in range(50)]
                tree = gh._DataTree("x")
                tree.append([0], items)
                walked = tree.data["InnerTree"]["0"]
            else:
                items[:] = [{"data": object()} for _ in range(50)] if form == "item dicts" else list(range(50))
                tree = gh._convert_dict_to_gh_trees({"t": {"{0}": items}, "keeps the collector on": (1,)})[0]
                walked = tree.data["InnerTree"]["0"]
            assert len(walked) <= 50
            [repr(entry["data"]) for entry in walked]


def test_items_replaced_by_a_collection_are_read_as_they_are_then():
    from support.gc_hooks import at_every_collection

    items = list(range(10))
    replacement = [f"r{i}" for i in range(10)]

    def swap():
        items[:] = replacement

    with at_every_collection(swap):
        tree = gh._DataTree("x")
        tree.append([0], items)
    walked = [entry["data"] for entry in tree.data["InnerTree"]["0"]]
    # Each item is the one the list held when it was reached.
    assert walked[-1] == "r9"
    assert all(value == i or value == f"r{i}" for i, value in enumerate(walked))
