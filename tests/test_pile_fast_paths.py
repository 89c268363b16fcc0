"""The pile parts and models with the kit's fast paths on and off: the same results, records and errors."""

import gc

import numpy as np
import pytest

from zelvan.external import pilebase as pb
from zelvan.geo import GEFData

from test_fast_paths import assert_same_both_ways, fast_paths


class Number(float):
    pass


def bearing_model():
    options = pb.BearingPilesCalculationOptions(pb.CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL, True)
    return pb.BearingPilesModel(pb.ConstructionSequence.CPT_EXCAVATION_INSTALL, options, 0.0)


LAYERS = [pb.ProfileLayer(0.0, "BClay, clean, stiff")]

ROWS = {
    "floats": [[-0.1 * i, 1.5, 0.1, 987000000.0, 2.0] for i in range(50)],
    "ints and bools": [(0, 1, True), (-1, 2, False)],
    "None": [[0.0, None], [-1.0, 2.0]],
    "text": [[0.0, 1.0], [-1.0, "2.0"]],
    "float subclass": [[0.0, 1.0], [-1.0, Number(2.0)]],
    "numpy": [[np.float64(0.0), 1.0], [-1.0, 2.0]],
    "nested": [[0.0, [1.0]], [-1.0, 2.0]],
    "empty row": [[0.0, 1.0], []],
}


@pytest.mark.parametrize("rows", ROWS.values(), ids=ROWS.keys())
def test_profile_rows_both_ways(rows):
    def run():
        model = bearing_model()
        model.create_profile("P", LAYERS, 0.0, 0.0, rows, -1.0, -20.0, 1.0, 0.0, -2.0, 0.1)
        return model._serialize_profiles()

    assert_same_both_ways(run)


@pytest.mark.parametrize("rows, left_out", [(ROWS["floats"], True), (ROWS["ints and bools"], True),
                                            (ROWS["None"], True), (ROWS["empty row"], True), (ROWS["text"], False),
                                            (ROWS["float subclass"], False), (ROWS["numpy"], False),
                                            (ROWS["nested"], False)])
def test_rows_of_numbers_are_left_out_of_collections(rows, left_out):
    # The copies of rows of numbers (and their list) are left to reference counting; any other stays collected.
    for on in (True, False):
        with fast_paths(on):
            model = bearing_model()
            model.create_profile("P", LAYERS, 0.0, 0.0, rows, -1.0, -20.0, 1.0, 0.0, -2.0, 0.1)
        copied = model._profiles["P"]._cpt._measurements
        tracked = [gc.is_tracked(row) for row in copied]
        if on and left_out:
            assert not gc.is_tracked(copied) and not any(tracked)
        else:
            assert gc.is_tracked(copied) and (on or all(tracked))


def test_a_row_left_out_still_goes_when_it_is_dropped():
    import weakref

    with fast_paths(True):
        model = bearing_model()
        model.create_profile("P", LAYERS, 0.0, 0.0, ROWS["floats"], -1.0, -20.0, 1.0, 0.0, -2.0, 0.1)
    cpt = model._profiles["P"]._cpt
    probe = weakref.ref(cpt)
    del model, cpt
    gc.collect()
    assert probe() is None


@pytest.mark.parametrize("columns", [
    {"fs": [0.1, 0.2, None], "Rf": [0.5, 0.25, 0.01]},
    {"Rf": [0.5, Number(0.25), 0.01]},
    {},
])
def test_gef_rows_both_ways(columns):
    data = {"name": "CPT-7", "elevation": [-100, -150, -200], "qc": [1.0, 2.0, 3.0], "ground_level_wrt_reference": 500}

    def run():
        name, cpt = pb._Model._cpt_from_gef_data(GEFData({**data, **columns}))
        return name, cpt.serialize(), [type(row) for row in cpt._measurements]

    assert_same_both_ways(run)
