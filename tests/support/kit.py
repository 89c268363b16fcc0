"""The kit's native functions held against a `def` of the same signature, and its fast paths against its normal
paths."""

from support.helpers import fast_paths


def def_source(name, params, returns=None, doc=None):
    """The text of `def name(<params>)` whose body returns its locals."""
    kinds = [p[1] for p in params]
    pieces = []
    for i, param in enumerate(params):
        pname, kind, annotation = param[:3]
        if kind == "kwonly" and "star" not in kinds[:i] and "kwonly" not in kinds[:i]:
            pieces.append("*")
        text = {"star": "*", "starstar": "**"}.get(kind, "") + pname
        if annotation is not None:
            text += f": {annotation!r}"
        if len(param) > 3:
            text += f" = {param[3]!r}"
        pieces.append(text)
        if kind == "posonly" and (i + 1 == len(params) or params[i + 1][1] != "posonly"):
            pieces.append("/")
    arrow = f" -> {returns!r}" if returns is not None else ""
    body = f"    {doc!r}\n" if doc is not None else ""
    return f"def {name}({', '.join(pieces)}){arrow}:\n{body}    return locals()\n"


def make_def(qualname, params, returns=None, doc=None):
    namespace = {}
    name = qualname.rpartition(".")[2]
    exec(def_source(name, params, returns, doc), namespace)
    function = namespace[name]
    function.__qualname__ = qualname
    return function


def shape(value):
    """A comparable picture of a bound-arguments result, keyword types included."""
    if isinstance(value, dict):
        return sorted(((type(k).__name__, k), shape(v)) for k, v in value.items())
    if isinstance(value, tuple):
        return ("tuple", [shape(v) for v in value])
    return (type(value).__name__, repr(value))


def result_of(action, view=shape):
    try:
        return ("returned", view(action()))
    except Exception as error:  # every failure is part of the comparison
        return (type(error).__name__, str(error))


def both_ways(action, view=shape):
    """The outcome of `action()` with the fast paths on, after checking it equals the one with them off."""
    with fast_paths(False):
        slow = result_of(action, view)
    with fast_paths(True):
        fast = result_of(action, view)
    assert fast == slow
    return fast
