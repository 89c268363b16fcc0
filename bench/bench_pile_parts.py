"""The pile model parts: constructing and writing each, against the same classes in plain Python.

Run by hand in an environment where the package is installed:

    python bench/bench_pile_parts.py

Each line prints the best time per call of the native part with the kit's fast paths on and off, of the same
constructor or record written in plain Python (plain/pile_parts.py), and the ratios (native / Python; below 1 means
the native form is faster). The Python classes do what the module's parts do: the same checks in the same order, the same
attributes stored, the same records with their (value, text) pairs and replacements.
"""

import timing
import zelvan._kit_probe as probe
import zelvan.external.pilebase as pb
from plain.pile_parts import (CPT, BearingPilesCalculationOptions, BearingPileTypeConfig, CalculationType, Clay,
                              HollowPile, HShapedPile, Material, Metadata, Pile, PileMaterial, PileType, PileTypePart,
                              Profile, ProfileLayer, RectEnlPile, RoundEnlPile, Slip)
from zelvan.core import Color


# --------------------------------------------------------------------------- #
# Measurement                                                                 #
# --------------------------------------------------------------------------- #

def cases():
    """(name, native call, Python call): each pair does the same work on objects made the same way."""
    out = []

    def pair(name, make_native, make_python):
        out.append((name, make_native, make_python))

    rows = [[-0.1 * i, 1.0] for i in range(10)]
    native_cpt, python_cpt = pb._CPT(rows, 0.0, imported=False), CPT(rows, 0.0, imported=False)
    native_layers = [pb.ProfileLayer(-i, "Sand") for i in range(10)]
    python_layers = [ProfileLayer(-i, "Sand") for i in range(10)]
    white = Color.white()

    pair("_Material(...)", lambda: pb._Material(pb.SoilType.CLAY, 17.0, 19.0, white),
         lambda: Material(pb.SoilType.CLAY, 17.0, 19.0, white))
    nm, pm = pb._Material(pb.SoilType.CLAY, 17.0, 19.0), Material(pb.SoilType.CLAY, 17.0, 19.0)
    pair("_Material.serialize()", nm.serialize, pm.serialize)
    pair("_CPT(...)", lambda: pb._CPT(rows, 0.0, imported=False), lambda: CPT(rows, 0.0, imported=False))
    pair("_CPT.serialize()", native_cpt.serialize, python_cpt.serialize)
    pair("ProfileLayer(...)", lambda: pb.ProfileLayer(-2.5, "Clay", 0.0, 0.0, 1.0),
         lambda: ProfileLayer(-2.5, "Clay", 0.0, 0.0, 1.0))
    pair("ProfileLayer._serialize()", native_layers[0]._serialize, python_layers[0]._serialize)
    pair("_Profile(...)", lambda: pb._Profile(native_cpt, native_layers, 1.0, 2.0, -1.0, pile_tip_level=-20.0),
         lambda: Profile(python_cpt, python_layers, 1.0, 2.0, -1.0, pile_tip_level=-20.0))
    np_, pp = pb._Profile(native_cpt, native_layers, 1.0, 2.0, -1.0), Profile(python_cpt, python_layers, 1.0, 2.0, -1.0)
    pair("_Profile.serialize(name), 10 layers", lambda: np_.serialize("P"), lambda: pp.serialize("P"))

    pair("RectEnlPile(...)", lambda: pb.RectEnlPile(1.0, 1.2, 0.5, 0.4, 0.6),
         lambda: RectEnlPile(1.0, 1.2, 0.5, 0.4, 0.6))
    pair("RectEnlPile._serialize()", pb.RectEnlPile(1.0, 1.2, 0.5, 0.4, 0.6)._serialize,
         RectEnlPile(1.0, 1.2, 0.5, 0.4, 0.6)._serialize)
    pair("HollowPile(...)", lambda: pb.HollowPile(0.5, 10), lambda: HollowPile(0.5, 10))
    pair("HollowPile._serialize()", pb.HollowPile(0.5, 10)._serialize, HollowPile(0.5, 10)._serialize)
    pair("RoundEnlPile(...)", lambda: pb.RoundEnlPile(0.6, 0.4, 0.5), lambda: RoundEnlPile(0.6, 0.4, 0.5))
    pair("RoundEnlPile._serialize()", pb.RoundEnlPile(0.6, 0.4, 0.5)._serialize,
         RoundEnlPile(0.6, 0.4, 0.5)._serialize)
    pair("HShapedPile(...)", lambda: pb.HShapedPile(0.4, 0.3, 10, 20), lambda: HShapedPile(0.4, 0.3, 10, 20))
    pair("HShapedPile._serialize()", pb.HShapedPile(0.4, 0.3, 10, 20)._serialize,
         HShapedPile(0.4, 0.3, 10, 20)._serialize)

    bearing_args = (PileType.CLOSED_STEEL, Slip.NONE, PileType.CLOSED_STEEL, Clay.ACCORDING_TO_STANDARD,
                    None, None, PileMaterial.STEEL)
    pair("_BearingPileTypeConfig(...)", lambda: pb._BearingPileTypeConfig(*bearing_args),
         lambda: BearingPileTypeConfig(*bearing_args))
    nb, pb_ = pb._BearingPileTypeConfig(*bearing_args), BearingPileTypeConfig(*bearing_args)
    pair("_BearingPileTypeConfig.serialize()", nb.serialize, pb_.serialize)
    nh, ph = pb.HollowPile(0.5, 10), HollowPile(0.5, 10)
    pair("_PileType(shape, config)", lambda: pb._PileType(nh, nb), lambda: PileTypePart(ph, pb_))
    pair("_PileType.serialize(name)", lambda: pb._PileType(nh, nb).serialize("PT"),
         lambda: PileTypePart(ph, pb_).serialize("PT"))
    pair("_Pile(x, y, ...)", lambda: pb._Pile(1.0, 2.0, pile_head_level=-0.5, surcharge=3.0),
         lambda: Pile(1.0, 2.0, pile_head_level=-0.5, surcharge=3.0))
    pair("_Pile.serialize(name)", lambda: pb._Pile(1.0, 2.0).serialize("P"), lambda: Pile(1.0, 2.0).serialize("P"))

    pair("Metadata(...)", lambda: pb.Metadata("f", "c", "t1", "t2", project_id="p"),
         lambda: Metadata("f", "c", "t1", "t2", project_id="p"))
    pair("Metadata._serialize()", pb.Metadata()._serialize, Metadata()._serialize)
    design = dict(trajectory_begin_end_interval=(0, -10, 0.5), cpt_test_level=-1.0)
    pair("BearingPilesCalculationOptions(...)",
         lambda: pb.BearingPilesCalculationOptions(CalculationType.DESIGN_CALCULATION, True, **design),
         lambda: BearingPilesCalculationOptions(CalculationType.DESIGN_CALCULATION, True, **design))
    pair("BearingPilesCalculationOptions._serialize()",
         pb.BearingPilesCalculationOptions(CalculationType.DESIGN_CALCULATION, True, **design)._serialize,
         BearingPilesCalculationOptions(CalculationType.DESIGN_CALCULATION, True, **design)._serialize)
    return out


# The kit's fast paths on for "fast" (and for the Python form, which they do not touch), off for "normal".
SWITCH = {"fast": lambda: probe.fast_paths(True), "normal": lambda: probe.fast_paths(False),
          "python": lambda: probe.fast_paths(True)}


def main():
    timing.pin()
    rows = cases()
    width = max(len(name) for name, _, _ in rows)
    print(f"{'ns per call':<{width}}  {'fast':>8}  {'normal':>8}  {'python':>8}   ratio fast  normal")
    for name, native, python in rows:
        was = probe.fast_paths(True)
        times = timing.interleaved({"fast": native, "normal": native, "python": python}, number=50_000, rounds=7,
                                   collector=False, setup=SWITCH)
        probe.fast_paths(was)
        fast, normal, plain = (times[side].min * 1e9 for side in ("fast", "normal", "python"))
        print(f"{name:<{width}}  {fast:8.1f}  {normal:8.1f}  {plain:8.1f}   {fast / plain:10.2f}  {normal / plain:6.2f}")


if __name__ == "__main__":
    main()
