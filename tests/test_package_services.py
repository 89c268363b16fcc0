"""The package services that the pile and analysis modules take from the plain-Python modules: D-Series colours,
GEF data, the temporary files of the API client and the add-on service call."""

import json

import pytest

from zelvan.core import Color
from zelvan.geo import GEFData

# --- colours ------------------------------------------------------------------------------------


def test_white():
    assert Color.white() == Color(255, 255, 255)
    assert Color.white().deltares == 16777215


@pytest.mark.parametrize("number, rgb", [
    (0, (0, 0, 0)),
    (255, (255, 0, 0)),
    (256, (0, 1, 0)),
    (65536, (0, 0, 1)),
    (710639, (239, 215, 10)),
    (16777215, (255, 255, 255)),
])
def test_deltares_numbers_are_red_plus_256_green_plus_65536_blue(number, rgb):
    colour = Color.from_deltares(number)
    assert (colour.r, colour.g, colour.b) == rgb
    assert colour.deltares == number
    assert json.dumps(colour.deltares) == str(number)


@pytest.mark.parametrize("number, error", [(-1, ValueError), (16777216, ValueError), (1.0, TypeError),
                                           (True, TypeError), ("255", TypeError)])
def test_deltares_numbers_out_of_range_or_type_are_refused(number, error):
    with pytest.raises(error):
        Color.from_deltares(number)


# --- GEF data -----------------------------------------------------------------------------------


def test_gef_data_holds_what_the_file_gives_and_nothing_else():
    gef = GEFData({"name": "CPT-1", "elevation": [-100, -200], "qc": [1.0, 2.0], "gef_file_date": "2021-01-15"})
    assert (gef.name, gef.elevation, gef.qc, gef.gef_file_date) == ("CPT-1", [-100, -200], [1.0, 2.0], "2021-01-15")
    assert getattr(gef, "fs", None) is None and not hasattr(gef, "Rf")
    assert repr(gef) == "GEFData(name='CPT-1')"


def test_gef_data_attribute_names_must_be_identifiers():
    with pytest.raises(ValueError):
        GEFData({"not a name": 1})
