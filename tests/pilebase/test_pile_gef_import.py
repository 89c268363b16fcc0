"""CPT import from GEF data (_Model._cpt_from_gef_data): optional attributes, the shapes of the measurement rows
with their fill value, rows with None dropped, the ground level (a manual level of 0 is a level), the header
values and the file date."""

from datetime import datetime

import pytest

from zelvan.errors import ModelError
from zelvan.external import pilebase as pb
from zelvan.geo import GEFData

from pile_support import CPT, parts  # noqa: F401 (fixture)

FILL = 987000000.0


def gef(**values):
    data = {"name": "CPT-7", "elevation": [-100, -150, -200], "qc": [1.0, 2.0, 3.0], "ground_level_wrt_reference": 500}
    data.update(values)
    return GEFData({k: v for k, v in data.items() if v is not ...})


def imported(gef_data, *args, **kwargs):
    name, cpt = pb._Model._cpt_from_gef_data(gef_data, *args, **kwargs)
    assert isinstance(cpt, CPT)
    return name, cpt


@pytest.mark.parametrize("columns, rows", [
    ({"fs": [0.1, 0.2, 0.3], "Rf": [0.5, 0.25, 0.01]},
     [[-0.1, 1.0, 0.1, FILL, 50.0], [-0.15, 2.0, 0.2, FILL, 25.0], [-0.2, 3.0, 0.3, FILL, 1.0]]),
    ({"Rf": [0.5, 0.25, 0.01]}, [[-0.1, 1.0, FILL, 50.0], [-0.15, 2.0, FILL, 25.0], [-0.2, 3.0, FILL, 1.0]]),
    ({"fs": [0.1, 0.2, 0.3]}, [[-0.1, 1.0, 0.1], [-0.15, 2.0, 0.2], [-0.2, 3.0, 0.3]]),
    ({}, [[-0.1, 1.0], [-0.15, 2.0], [-0.2, 3.0]]),
    ({"fs": [], "Rf": None}, [[-0.1, 1.0], [-0.15, 2.0], [-0.2, 3.0]]),
])
def test_row_shapes(parts, columns, rows):
    name, cpt = imported(gef(**columns))
    assert name == "CPT-7"
    assert cpt.args[0] == rows
    assert all(type(row) is list for row in cpt.args[0]) and type(cpt.args[0][0][0]) is float
    assert all(type(row[-2]) is float for row in cpt.args[0] if FILL in row)


def test_rows_holding_none_are_dropped_and_later_rows_keep_their_own_values(parts):
    data = gef(elevation=[-100, -200, -300, -400, -500], qc=[1.0, None, 3.0, 4.0, 5.0],
               fs=[0.1, 0.2, None, 0.4, 0.5], Rf=[0.01, 0.02, 0.03, None, 0.05])
    _, cpt = imported(data)
    assert cpt.args[0] == [[-0.1, 1.0, 0.1, FILL, 1.0], [-0.5, 5.0, 0.5, FILL, 5.0]]


class NoLevel:
    """An elevation whose division by 1000 gives None."""

    def __truediv__(self, other):
        return None


def test_a_row_whose_level_is_none_is_dropped_too(parts):
    _, cpt = imported(gef(elevation=[-100, NoLevel(), -300], qc=[1.0, 2.0, 3.0], fs=[0.1, 0.2, 0.3]))
    assert cpt.args[0] == [[-0.1, 1.0, 0.1], [-0.3, 3.0, 0.3]]


def test_rows_stop_at_the_shorter_of_elevation_and_qc(parts):
    _, cpt = imported(gef(elevation=[-100 * i for i in range(10)], qc=[1.0] * 8))
    assert len(cpt.args[0]) == 8
    _, cpt = imported(gef(elevation=[-100], qc=[1.0, 2.0], fs=[0.5]))
    assert cpt.args[0] == [[-0.1, 1.0, 0.5]]


@pytest.mark.parametrize("values, error", [
    ({"fs": [0.1]}, IndexError),
    ({"Rf": [0.1, 0.2]}, IndexError),
    ({"elevation": [-100, None]}, TypeError),
    ({"elevation": ...}, AttributeError),
    ({"qc": ...}, AttributeError),
    ({"name": ...}, AttributeError),
    ({"x_y_coordinates": [1.0]}, IndexError),
    ({"gef_file_date": 20210115}, TypeError),
])
def test_failures_of_the_data_pass_unchanged(parts, values, error):
    with pytest.raises(error):
        pb._Model._cpt_from_gef_data(gef(**values))
    assert parts.made == []


@pytest.mark.parametrize("manual, gef_level, expected", [
    (1.25, 500, 1.25),
    (None, -350, -0.35),
    (None, 2.5, 0.0025),
    (None, True, 0.001),
    (0, 500, 0),        # a manual level of 0 is a level, not "not given"
    (0.0, None, 0.0),
    (-0.0, None, -0.0),
])
def test_ground_level(parts, manual, gef_level, expected):
    _, cpt = imported(gef(ground_level_wrt_reference=gef_level), manual)
    assert cpt.args[1] == expected and type(cpt.args[1]) is type(expected)


@pytest.mark.parametrize("gef_level", [None, "500", ...])
def test_no_usable_ground_level(parts, gef_level):
    data = gef(ground_level_wrt_reference=gef_level)
    if gef_level is ...:
        with pytest.raises(AttributeError):
            pb._Model._cpt_from_gef_data(data)
        imported(data, 1.0)   # read only when no manual level is given
        return
    with pytest.raises(ModelError) as error:
        pb._Model._cpt_from_gef_data(data)
    assert error.value.args == ("Could not read ground level from cpt. Please provide a manual ground level.",)


def test_rule_thickness_and_header_are_passed_in_order(parts):
    data = gef(project_name="Quay", project_id="P-12", client="City", x_y_coordinates=(155000.0, 463000.0),
               excavation_depth=2.5, gef_version_number="1.1.0", gef_file_date="2021-01-15")
    _, cpt = imported(data, cpt_rule=pb.CPTRule.CUR, min_layer_thickness=0.25)
    assert cpt.args[2:] == (pb.CPTRule.CUR, 0.25)
    assert list(cpt.kwargs.items()) == [
        ("imported", True), ("project_name", "Quay"), ("project_id", "P-12"), ("client_name", "City"),
        ("x", 155000.0), ("y", 463000.0), ("excavation_depth", 2.5), ("gef_version", "1.1.0"),
        ("file_date", datetime(2021, 1, 15, 0, 0, 0))]


def test_header_values_that_are_false_or_missing_are_left_to_the_cpt(parts):
    _, cpt = imported(gef(project_name="", client=None, excavation_depth=0, project_id=0, gef_version_number=""))
    assert cpt.args[2:] == (pb.CPTRule.NEN, 0.1)
    assert cpt.kwargs == {"imported": True}
    _, cpt = imported(gef(x_y_coordinates=(0.0, 0.0)))
    assert cpt.kwargs == {"imported": True, "x": 0.0, "y": 0.0}


@pytest.mark.parametrize("text", ["2021-02-30", "15-01-2021", "2021-01-15 10:00"])
def test_a_file_date_in_another_form_is_left_out(parts, text):
    _, cpt = imported(gef(gef_file_date=text))
    assert "file_date" not in cpt.kwargs


def test_the_name_is_returned_even_when_empty(parts):
    assert imported(gef(name=""))[0] == ""


def test_attributes_are_read_in_their_order(parts):
    reads = []

    class Traced:
        def __getattr__(self, name):
            reads.append(name)
            return {"elevation": [-100], "qc": [1.0], "ground_level_wrt_reference": 0, "name": "T"}.get(name)

    pb._Model._cpt_from_gef_data(Traced())
    assert reads == ["fs", "Rf", "elevation", "qc", "ground_level_wrt_reference", "project_name", "project_id",
                     "client", "x_y_coordinates", "excavation_depth", "gef_version_number", "gef_file_date", "name"]
