"""A short tour of zelvan.parametrization as it stands: its public names, the
ordered attribute container and the dotted parameter keys."""

import zelvan.parametrization as zp


def main():
    print(f"zelvan.parametrization exports {len(zp.__all__)} names:")
    for start in range(0, len(zp.__all__), 6):
        print("   ", ", ".join(zp.__all__[start:start + 6]))

    print("\nValue kinds with a wire form of their own:", ", ".join(zp._FIELD_TYPE_MAPPING))

    group = zp._AttrGroup()
    group.length = 10
    group._hidden = "private"
    group.width = 4
    print("\nAttributes of an _AttrGroup, in assignment order:", list(group._attrs))

    params = {"geometry": {"beam": {"length": 12.5, "width": 0.3}}, "loads.dead": 4.0}
    print("\nA parameter set:", params)
    for key in ("geometry.beam.length", "loads.dead"):
        print(f"  {key!r:26} -> {zp._get_key_recursive(params, key)!r}")
    zp._set_key_recursive(params, "geometry.beam.width", 0.4)
    zp._add_key_recursive(params, "loads.live.uniform", 2.5)
    print("After writing geometry.beam.width and adding loads.live.uniform:", params)
    try:
        zp._get_key_recursive(params, "geometry.column.height")
    except Exception as error:  # the platform's "parameter not found" error
        print(f"Reading a missing key raises {type(error).__name__} for {error._key!r}")


if __name__ == "__main__":
    main()
