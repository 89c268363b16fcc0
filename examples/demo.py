"""A short tour of zelvan.parametrization: an entity's input editor declared as
a class, its editor definition, its evaluation against parameter values, and
the dotted parameter keys."""

import json

import zelvan.parametrization as zln
from demo_support import heading, say


def span_limit(params, **kwargs):
    """A callback: the largest span allowed for the chosen material."""
    return 12.0 if params["beam"]["material"] == "steel" else 8.0


class BeamParametrization(zln.Parametrization):
    beam = zln.Tab("Beam")
    beam.material = zln.OptionField("Material", options=["steel", "timber"], default="steel")
    beam.span = zln.NumberField("Span", suffix="m", min=1.0, max=span_limit, default=6.0)
    beam.note = zln.TextField("Timber grade", visible=zln.IsEqual(zln.Lookup("beam.material"), "timber"))
    loads = zln.Tab("Loads")
    loads.dead = zln.NumberField("Dead load", suffix="kN/m", default=2.0)
    run = zln.ActionButton("Check the beam", method="check_beam")


def main():
    heading("zelvan.parametrization: an entity's input editor, declared as a class",
            "BeamParametrization (examples/demo.py) declares two tabs with four fields and a button; the largest "
            "span is a callback and the timber grade is shown for timber only. The platform asks the editor for "
            "its definition, then for that definition evaluated against the values the user entered.")
    print(f"The module exports {len(zln.__all__)} names, among them:", ", ".join(zln.__all__[:8]), "...")

    editor = BeamParametrization()
    definition = editor._generate_entity_type(view_methods=None, settings=None)
    print("\nEditor definition (top level: kind, path):")
    for element in definition:
        print(f"  {element['type']:<16} {element['parametrization_path']!r}")
    span = definition[0]["content"][1]
    say("The span field as the platform receives it (its maximum is a callback, so it is left out here and "
        "given by the evaluation):")
    print(" ", json.dumps(span))

    print("\nThe definition evaluated against the values entered:")
    for material in ("steel", "timber"):
        params = {"beam": {"material": material, "span": 6.0, "note": ""}, "loads": {"dead": 2.0}}
        evaluated, records = editor._generate(params, entity_id=1, entity_name="Beam 1", workspace_id=1)
        beam = evaluated[0]["content"]
        problems = records or "none"
        print(f"  {material:<6}: span max = {beam[1]['options']['max']}, timber grade visible = {beam[2]['visible']},"
              f" errors raised by callbacks: {problems}")

    params = {"geometry": {"beam": {"length": 12.5, "width": 0.3}}, "loads.dead": 4.0}
    print("\nParameter values are addressed by dotted keys, through nested groups or as one key. A parameter set:")
    print(" ", params)
    for key in ("geometry.beam.length", "loads.dead"):
        print(f"  {key!r:26} -> {zln._get_key_recursive(params, key)!r}")
    zln._add_key_recursive(params, "loads.live.uniform", 2.5)
    print("After adding loads.live.uniform:", params)
    try:
        zln._get_key_recursive(params, "geometry.column.height")
    except Exception as error:  # the platform's "parameter not found" error
        say(f"Reading a key that is not there fails with the platform's \"parameter not found\" error "
            f"({type(error).__module__}.{type(error).__name__}), which names the key: {error._key!r}")

if __name__ == "__main__":
    main()
