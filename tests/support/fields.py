"""What the editor-field tests hand to fields: callbacks by the signature the fields check, the signatures of the
members the fields define, and the text of the hint a constraint gives for a string that names a parameter."""

from zelvan.errors import UserError


def _visible_with_kwargs(params, **kwargs):
    return True


def _visible_with_other_catch_all(params, **options):
    return True


def _visible_without_catch_all(params):
    """A visibility callback whose signature lacks the "**kwargs" catch-all: the constructors refuse it."""
    return True


def show(params, **kwargs):
    return params["show"]


def failing(params, **kwargs):
    raise UserError("no visibility")


def _with_params_only(params):
    return 1


def _with_other_catch_all(params, **kw):
    return 1


def _generate_entity_type(self, name: "str", **__: "Any") -> "dict":
    ...


def _generate(self, name: "str", params: "Munch", *, entity_id: "int", entity_name: "str", workspace_id: "int",
              dynamic_array_name: "str" = None) -> "dict[str, Any]":
    ...


def _warning(operand):
    return f"Operand '{operand}' is found in the params. Did you mean to use Lookup('{operand}') instead?"
