"""A short tour of zelvan.parametrization: an entity's input editor declared as
a class, its editor definition, its evaluation against parameter values, and
the dotted parameter keys."""

import json

import zelvan.parametrization as zln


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
    print(f"zelvan.parametrization exports {len(zln.__all__)} names, among them:",
          ", ".join(zln.__all__[:8]), "...")

    editor = BeamParametrization()
    definition = editor._generate_entity_type(view_methods=None, settings=None)
    print("\nEditor definition (top level):")
    for element in definition:
        print(f"  {element['type']:<16} {element['parametrization_path']!r}")
    span = definition[0]["content"][1]
    print("The span field as the platform receives it:")
    print(" ", json.dumps(span))

    for material in ("steel", "timber"):
        params = {"beam": {"material": material, "span": 6.0, "note": ""}, "loads": {"dead": 2.0}}
        evaluated, records = editor._generate(params, entity_id=1, entity_name="Beam 1", workspace_id=1)
        beam = evaluated[0]["content"]
        print(f"\nWith {material}: span max = {beam[1]['options']['max']}, timber grade visible = {beam[2]['visible']},"
              f" callback problems = {records}")

    params = {"geometry": {"beam": {"length": 12.5, "width": 0.3}}, "loads.dead": 4.0}
    print("\nA parameter set:", params)
    for key in ("geometry.beam.length", "loads.dead"):
        print(f"  {key!r:26} -> {zln._get_key_recursive(params, key)!r}")
    zln._add_key_recursive(params, "loads.live.uniform", 2.5)
    print("After adding loads.live.uniform:", params)
    try:
        zln._get_key_recursive(params, "geometry.column.height")
    except Exception as error:  # the platform's "parameter not found" error
        print(f"Reading a missing key raises {type(error).__name__} for {error._key!r}")


if __name__ == "__main__":
    main()
