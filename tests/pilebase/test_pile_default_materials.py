"""The default soil materials of the two pile models: the facts known of the two tables (so that a typing error
in the data file they are built from shows here), a handful of rows checked by hand, and how a model registers
them."""

import pytest

from zelvan.core import Color
from zelvan.external import pilebase as pb
from zelvan.external.pilebase import SoilType

from pile_support import RecordingPart, bare_model, parts  # noqa: F401 (fixture)

COLUMNS = ("gam_dry", "gam_wet", "phi", "cohesion", "cu", "cc", "ca", "e0")

#: The colour column of both tables in hexadecimal, row by row.
HEX_COLOURS = (
    "A5E1AB C3E1AB AFE1AB B9E1AB AFE6AB CDE6AB B9E6AB C3E6AB 8C7887 967887 827387 8C7387 A58F86 C38F86 AF8F86 "
    "B98F86 AF9486 CD9486 B99486 C39486 342AAF 3E2AAF 482AAF 14E1F9 1EE1F9 28E1F9 0ADCF9 14DCF9 1EDCF9 A5E1A1 "
    "AFE1A1 B9E1A1 C3F0A1 D7F0A1 AFE6A1 B9E6A1 C3E6A1 C3EBA1 6E6E7D 786E7D 826E7D 78737D 82737D 8C737D AF947C "
    "B9947C C3947C C3997C 5C3EA5 6639A5 14E1EF 1EE1EF 28E1EF 0AD7EF 0ADCEF FFFFFF"
).split()


@pytest.fixture(scope="module")
def tables():
    return (bare_model(pb.BearingPilesModel)._default_materials, bare_model(pb.TensionPilesModel)._default_materials)


def numbers(row):
    return dict(zip(COLUMNS, row[2:10]))


def test_each_table_has_56_rows_of_eleven_typed_items(tables):
    for rows in tables:
        assert len(rows) == 56
        for row in rows:
            assert type(row) is tuple and len(row) == 11
            name, soil_type, *values, colour = row
            assert type(name) is str and isinstance(soil_type, SoilType) and isinstance(colour, Color)
            assert all(type(v) is float for v in values), row


def test_both_tables_share_names_soil_types_and_colours_in_the_same_order(tables):
    bearing, tension = tables
    assert [(r[0], r[1], r[10]) for r in bearing] == [(r[0], r[1], r[10]) for r in tension]
    names = [r[0] for r in bearing]
    assert len(set(names)) == 56
    assert all(n.startswith("B") for n in names[:29]) and not any(n.startswith("B") for n in names[29:])
    assert names[-1] == "Undetermined" and bearing[-1][1] is SoilType.LOAM


def test_colours_match_their_hexadecimal_text(tables):
    for rows in tables:
        assert [row[10].deltares for row in rows] == [int(h, 16) for h in HEX_COLOURS]


def test_longest_name_is_25_characters(tables):
    for rows in tables:
        longest = max((r[0] for r in rows), key=len)
        assert (longest, len(longest)) == ("BGravel, ve sil, moderate", 25)


def test_ten_rows_are_identical_in_both_tables(tables):
    bearing, tension = tables
    same = [a[0] for a, b in zip(bearing, tension) if a[:10] == b[:10]]
    stiff_b_rows = [r[0] for r in bearing if r[0].startswith("B") and r[0].endswith(" stiff")]
    assert len(stiff_b_rows) == 9
    assert same == stiff_b_rows + ["Undetermined"]


def test_number_of_rows_that_differ_per_column(tables):
    bearing, tension = tables
    differ = {column: sum(numbers(a)[column] != numbers(b)[column] for a, b in zip(bearing, tension))
              for column in COLUMNS}
    assert differ == {"gam_dry": 46, "gam_wet": 46, "phi": 24, "cohesion": 29, "cu": 29, "cc": 26, "ca": 15, "e0": 1}
    e0 = [(a[0], a[9], b[9]) for a, b in zip(bearing, tension) if a[9] != b[9]]
    assert e0 == [("Gravel, ve sil, stiff", 0.180505, 0.256082)]


def test_what_holds_in_both_tables(tables):
    for model, rows in zip(("bearing", "tension"), tables):
        for row in rows:
            name, soil = row[0], row[1]
            v = numbers(row)
            if name.startswith("B"):
                assert v["cc"] == v["ca"] == 1.0 and v["cohesion"] == v["cu"], row
            if soil in (SoilType.CLAY, SoilType.LOAM, SoilType.PEAT) and name != "Undetermined":
                assert v["gam_dry"] == v["gam_wet"] and v["e0"] == 0.001001, row
            if soil in (SoilType.SAND, SoilType.GRAVEL):
                exception = model == "bearing" and name == "Gravel, ve sil, stiff"
                assert v["e0"] == (0.180505 if exception else 0.256082), row
                assert v["gam_wet"] - v["gam_dry"] == (1.5 if exception else 2.0), row
                if not name.startswith("B"):
                    assert v["cohesion"] == v["cu"] == v["ca"] == 0.0, row


@pytest.mark.parametrize("table, number, expected", [
    (0, 1, ("BClay, clean, moderate", SoilType.CLAY, 18.0, 18.0, 20.0, 8.0, 8.0, 1.0, 1.0, 0.001001, 10871211)),
    (1, 1, ("BClay, clean, moderate", SoilType.CLAY, 17.0, 17.0, 20.0, 4.0, 4.0, 1.0, 1.0, 0.001001, 10871211)),
    (0, 36, ("Clay, sl san, stiff", SoilType.CLAY, 21.0, 21.0, 27.5, 15.0, 170.0, 0.046, 0.0018, 0.001001, 12183201)),
    (1, 38, ("Clay, ve san, stiff", SoilType.CLAY, 18.0, 18.0, 27.5, 0.0, 0.0, 0.0921, 0.0037, 0.001001, 12839841)),
    (0, 44, ("Gravel, ve sil, stiff", SoilType.GRAVEL, 21.0, 22.5, 40.0, 0.0, 0.0, 0.0018, 0.0, 0.180505, 9204605)),
    (1, 50, ("Peat, not pl, weak", SoilType.PEAT, 10.0, 10.0, 15.0, 1.0, 10.0, 0.4605, 0.023, 0.001001, 6699429)),
    (0, 54, ("Sand, sl sil, moderate", SoilType.SAND, 19.0, 21.0, 32.5, 0.0, 0.0, 0.0044, 0.0, 0.256082, 710639)),
    (1, 55, ("Sand, ve sil, loose", SoilType.SAND, 18.0, 20.0, 25.0, 0.0, 0.0, 0.0144, 0.0, 0.256082, 711919)),
    (0, 56, ("Undetermined", SoilType.LOAM, 0.01, 0.02, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0, 16777215)),
    (1, 56, ("Undetermined", SoilType.LOAM, 0.01, 0.02, 0.0, 0.0, 0.0, 1.0, 1.0, 0.0, 16777215)),
])
def test_rows_checked_by_hand(tables, table, number, expected):
    row = tables[table][number - 1]
    assert row[:10] == expected[:10] and row[10] == Color.from_deltares(expected[10])


def test_each_read_builds_new_rows_and_new_colours(monkeypatch):
    calls = []

    class CountingColor(Color):
        @classmethod
        def from_deltares(cls, n):
            calls.append(n)
            return super().from_deltares(n)

    monkeypatch.setattr(pb, "Color", CountingColor)
    model = bare_model(pb.TensionPilesModel)
    first, second = model._default_materials, model._default_materials
    assert first is not second and first == second
    assert all(a[10] is not b[10] for a, b in zip(first, second))
    assert calls == [int(h, 16) for h in HEX_COLOURS] * 2


@pytest.mark.parametrize("model_class", [pb.BearingPilesModel, pb.TensionPilesModel])
def test_a_new_model_registers_the_defaults_as_materials_in_table_order(parts, model_class):
    model = model_class(pb.ConstructionSequence.CPT_EXCAVATION_INSTALL, parts.options(), 0.0)
    rows = model._default_materials
    assert list(model._materials) == [r[0] for r in rows]
    for row, material in zip(rows, model._materials.values()):
        name, soil_type, gam_dry, gam_wet, phi, cohesion, cu, cc, ca, e0, colour = row
        assert material.args == (soil_type, gam_dry, gam_wet)
        assert list(material.kwargs) == ["phi", "cohesion", "e0", "cu", "cc", "ca", "color"]
        assert material.kwargs == {"phi": phi, "cohesion": cohesion, "e0": e0, "cu": cu, "cc": cc, "ca": ca,
                                   "color": colour}
    with pytest.raises(pb.ModelError, match=r"^Material with name 'Undetermined' already exists$"):
        model._create_material("Undetermined", RecordingPart())


def test_without_defaults_the_table_is_never_read(parts):
    class NoTable(pb.BearingPilesModel):
        @property
        def _default_materials(self):
            raise AssertionError("read")

    model = NoTable(pb.ConstructionSequence.CPT_EXCAVATION_INSTALL, parts.options(), 0.0, create_default_materials=False)
    assert model._materials == {}


def test_a_row_that_is_not_eleven_values_stops_the_construction_after_the_rows_before_it(parts):
    registered = []

    class ShortRow(pb.TensionPilesModel):
        @property
        def _default_materials(self):
            return super()._default_materials[:2] + [("Short", SoilType.SAND, 1.0)]

        def _create_material(self, name, material):
            registered.append(name)
            super()._create_material(name, material)

    with pytest.raises(ValueError, match=r"^not enough values to unpack \(expected 11, got 3\)$"):
        ShortRow(pb.ConstructionSequence.CPT_EXCAVATION_INSTALL, parts.options(), 0.0)
    assert registered == ["BClay, clean, moderate", "BClay, clean, modstiff"]
