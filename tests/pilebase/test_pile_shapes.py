"""Pile shapes: kinds, checks of the dimensions that bound one another, (value, label) rows and shape records."""

import inspect

import pytest

import zelvan.external.pilebase as pb
from zelvan.errors import ModelError
from support.helpers import error_text

Shape = pb._PileShape._Shape

# class, constructor signature, arguments, kind, stored attributes in order, rows
SHAPES = [
    (pb.RectPile, "(width: 'float', length: 'float')", (0.3, 0.4), Shape.RECT,
     ["width", "length"], [(0.3, "Width [m)"), (0.4, "Length [m)")]),
    (pb.RectEnlPile, "(base_width: 'float', base_length: 'float', base_height: 'float', shaft_width: 'float', "
                     "shaft_length: 'float')", (1.0, 1.2, 0.5, 0.4, 0.6), Shape.RECT_ENL,
     ["base_width", "base_length", "base_height", "shaft_width", "shaft_length"],
     [(1.0, "Base width [m)"), (1.2, "Base length [m)"), (0.5, "Base height [m)"), (0.4, "Shaft width [m)"),
      (0.6, "Shaft length [m)")]),
    (pb.SectionPile, "(width: 'float', length: 'float')", (0.3, 0.3), Shape.SECTION,
     ["width", "length"], [(0.3, "Width [m)"), (0.3, "Length [m)")]),
    (pb.UserPile, "(circumference: 'float', cross_section: 'float')", (1.2, 0.09), Shape.USER_DEFINED,
     ["circumference", "cross_section"], [(1.2, "Circumference of pile [m)"), (0.09, "Pile area [m)")]),
    (pb.RoundPile, "(diameter: 'float')", (0.4,), Shape.ROUND, ["diameter"], [(0.4, "Diameter [m)")]),
    (pb.TaperPile, "(diameter_tip: 'float', increase: 'float')", (0.25, 0.01), Shape.TAPER,
     ["diameter_tip", "increase"], [(0.25, "Diameter [m)"), (0.01, "Increase in diameter [m/m)")]),
    (pb.HollowPile, "(external_diameter: 'float', wall_thickness: 'float')", (0.5, 10), Shape.HOLLOW,
     ["external_diameter", "wall_thickness"], [(0.5, "External diameter [m)"), (0.48, "Internal diameter [m)")]),
    (pb.HollowOpenPile, "(external_diameter: 'float', wall_thickness: 'float')", (0.5, 10), Shape.HOL_OPEN,
     ["external_diameter", "wall_thickness"], [(0.5, "External diameter [m)"), (0.48, "Internal diameter [m)")]),
    (pb.LostTipPile, "(base_diameter: 'float', pile_diameter: 'float')", (0.6, 0.4), Shape.LOST_TIP,
     ["base_diameter", "pile_diameter"], [(0.6, "Base diameter [m)"), (0.4, "Pile diameter [m)")]),
    (pb.RoundEnlPile, "(base_diameter: 'float', pile_diameter: 'float', base_height: 'float')", (0.6, 0.4, 0.5),
     Shape.ROUND_ENL, ["base_diameter", "pile_diameter", "base_height"],
     [(0.6, "Base diameter [m)"), (0.4, "Pile diameter [m)"), (0.5, "Base height [m)")]),
    (pb.DrivenBasePile, "(base_diameter: 'float', pile_diameter: 'float', base_height: 'float')", (0.6, 0.4, 0.5),
     Shape.DRIVEN, ["base_diameter", "pile_diameter", "base_height"],
     [(0.6, "Base diameter [m)"), (0.4, "Pile diameter [m)"), (0.5, "Base height [m)")]),
    (pb.HShapedPile, "(height: 'float', width: 'float', thickness_web: 'float', thickness_flange: 'float')",
     (0.4, 0.3, 10, 20), Shape.H, ["height", "width", "thickness_web", "thickness_flange"],
     [(0.4, "Height H-shape [m)"), (0.3, "Width H-shape [m)"), (0.01, "Thickness web [m)"),
      (0.02, "Thickness flange [m)")]),
]


@pytest.mark.parametrize("cls, signature, args, kind, stored, rows", SHAPES, ids=[s[0].__name__ for s in SHAPES])
def test_shape_kind_attributes_rows_and_record(cls, signature, args, kind, stored, rows):
    assert str(inspect.signature(cls)) == signature
    shape = cls(*args)
    assert shape._shape is kind
    assert vars(shape) == dict(zip(stored, args)) and list(vars(shape)) == stored
    assert shape._data == rows and shape._data is not shape._data
    record = shape._serialize()
    assert list(record) == ["num", "name", "data"]
    assert record == {"num": kind.value[0], "name": kind.value[1], "data": rows}
    assert all(type(row) is tuple for row in record["data"])


def test_keyword_arguments_reach_the_same_attributes():
    shape = pb.RoundEnlPile(base_height=1.0, pile_diameter=0.3, base_diameter=0.5)
    assert (shape.base_diameter, shape.pile_diameter, shape.base_height) == (0.5, 0.3, 1.0)


def test_abstract_base_and_its_serializer():
    with pytest.raises(TypeError, match="abstract"):
        pb._PileShape()
    assert str(inspect.signature(pb._PileShape._serialize)) == "(self) -> 'Dict[str, Any]'"
    members = [name for name in vars(pb._PileShape) if not name.startswith("__")]
    assert members[:4] == ["_Shape", "_shape", "_data", "_serialize"]


def test_members_are_declared_in_class_order_with_their_annotations():
    for cls, *_ in SHAPES:
        own = [name for name in vars(cls) if not name.startswith("__") and name != "_abc_impl"]
        expected = {pb.SectionPile: ["_shape"], pb.DrivenBasePile: ["_shape"],
                    pb.HollowPile: ["_shape", "internal_diameter", "_data"],
                    pb.HollowOpenPile: ["_shape", "internal_diameter", "_data"]}.get(cls, ["_shape", "_data"])
        assert own == expected, cls
        assert vars(cls)["_shape"].fget.__annotations__ == {"return": "_PileShape._Shape"}
        if "_data" in vars(cls):
            assert vars(cls)["_data"].fget.__annotations__ == {"return": "List[Tuple[float, str]]"}
        if cls not in (pb.SectionPile, pb.DrivenBasePile):
            assert "__init__" in vars(cls) and "[m" in cls.__init__.__doc__
    assert vars(pb.HollowPile)["internal_diameter"].fget.__annotations__ == {"return": "float"}
    assert "[mm]" in pb.HShapedPile.__init__.__doc__ and "ModelError" in pb.HShapedPile.__init__.__doc__
    assert "[m²]" in pb.UserPile.__init__.__doc__


FAILURES = [
    (pb.RectEnlPile, (1.0, 1.0, 0.5, 1.0, 0.5), "'shaft_width' must be smaller than 'base_width' (currently 1.0 >= 1.0)"),
    (pb.RectEnlPile, (1.0, 1.0, 0.5, 1.2, 1.2), "'shaft_width' must be smaller than 'base_width' (currently 1.2 >= 1.0)"),
    (pb.RectEnlPile, (1.0, 0.8, 0.5, 0.4, 0.8),
     "'shaft_length' must be smaller than 'base_length' (currently 0.8 >= 0.8)"),
    (pb.HollowPile, (0.5, 250),
     "'wall_thickness' must be smaller than half of 'external_diameter' (currently 0.25 >= 0.25)"),
    (pb.HollowOpenPile, (1, 600),
     "'wall_thickness' must be smaller than half of 'external_diameter' (currently 0.6 >= 0.5)"),
    (pb.LostTipPile, (2, 2), "'pile_diameter' must be smaller than 'base_diameter' (currently 2 >= 2)"),
    (pb.RoundEnlPile, (0.5, 0.6, 1.0), "'pile_diameter' must be smaller than 'base_diameter' (currently 0.6 >= 0.5)"),
    (pb.DrivenBasePile, (0.5, 0.5, 1.0),
     "'pile_diameter' must be smaller than 'base_diameter' (currently 0.5 >= 0.5)"),
    (pb.HShapedPile, (0.4, 0.3, 300, 10), "'thickness_web' must be smaller than 'width' (currently 0.3 >= 0.3)"),
    (pb.HShapedPile, (0.4, 0.3, 300, 300), "'thickness_web' must be smaller than 'width' (currently 0.3 >= 0.3)"),
    (pb.HShapedPile, (0.4, 0.3, 10, 200),
     "'thickness_flange' must be smaller than half of 'height' (currently 0.2 >= 0.2)"),
]


@pytest.mark.parametrize("cls, args, message", FAILURES)
def test_dimension_checks_refuse_equality_and_report_the_first_failure(cls, args, message):
    assert error_text(cls, *args) == (ModelError, message)


@pytest.mark.parametrize("cls, args", [
    (pb.RectEnlPile, (0, 0, 0, -1, -1)), (pb.HollowPile, (0.5, -10)), (pb.LostTipPile, (-1, -2)),
    (pb.HShapedPile, (0, 0, -1, -1)), (pb.RoundPile, (0,)), (pb.TaperPile, (-1, -1)),
])
def test_no_bound_beyond_the_checks(cls, args):
    cls(*args)
    assert pb.HollowPile(0.5, -10).internal_diameter == 0.52


def test_nan_dimensions_pass_the_checks():
    nan = float("nan")
    assert pb.LostTipPile(nan, 1.0).base_diameter != pb.LostTipPile(nan, 1.0).base_diameter
    pb.HShapedPile(nan, nan, 1, 1)


def test_values_that_cannot_be_compared_or_computed_fail_as_python_does():
    def python_error(expression):
        with pytest.raises(TypeError) as caught:
            expression()
        return TypeError, str(caught.value)

    assert error_text(pb.LostTipPile, "a", 1) == python_error(lambda: 1 >= "a")
    assert error_text(pb.HollowPile, 1, "a") == python_error(lambda: "a" / 1000)
    assert error_text(pb.HollowPile, "a", 1) == python_error(lambda: 0.5 * "a")
    assert error_text(pb.HShapedPile, 1, None, 1, 1) == python_error(lambda: 0.001 >= None)
    assert error_text(pb.RectEnlPile, 1, 1, 1, [], 1) == python_error(lambda: [] >= 1)


def test_shapes_without_checks_take_anything():
    assert pb.RectPile("a", None)._serialize() == {"num": 1, "name": "Rectangular pile",
                                                    "data": [("a", "Width [m)"), (None, "Length [m)")]}


def test_millimetres_stay_millimetres_and_int_thicknesses_become_float_metres():
    shape = pb.HShapedPile(1, 1, 10, 20)
    assert shape.thickness_web == 10 and type(shape.thickness_web) is int
    assert [type(value) for value, _ in shape._data] == [int, int, float, float]
    hollow = pb.HollowPile(0.5, 10)
    assert hollow.wall_thickness == 10 and hollow.internal_diameter == 0.5 - 2 * 10 / 1000


def test_rows_follow_later_changes_of_the_attributes():
    shape = pb.RectPile(1.0, 1.0)
    shape.width = 2.0
    assert shape._data[0] == (2.0, "Width [m)") and shape._serialize()["data"][0] == (2.0, "Width [m)")
    hollow = pb.HollowPile(0.5, 10)
    hollow.wall_thickness = 50
    assert hollow.internal_diameter == 0.4 and hollow._data[1] == (0.4, "Internal diameter [m)")
    hollow.wall_thickness = 300   # no check runs again
    assert hollow.internal_diameter == pytest.approx(-0.1)


def test_subclasses_reach_the_base_rows_and_kind_through_the_class_chain():
    class Marked(pb.LostTipPile):
        @property
        def _data(self):
            return [(0, "marker")]

    class Enlarged(pb.RoundEnlPile):
        pass

    # RoundEnlPile's rows come from the class after it in the chain, as super() finds it.
    class Mixed(pb.RoundEnlPile, Marked):
        pass

    assert Enlarged(0.6, 0.4, 0.5)._serialize()["num"] == 2
    assert Mixed(0.6, 0.4, 0.5)._data == [(0, "marker"), (0.5, "Base height [m)")]


def test_serialize_reads_the_kind_and_rows_of_the_instance():
    class Custom(pb.RoundPile):
        _shape = property(lambda self: self._Shape.H)

    assert Custom(0.4)._serialize() == {"num": 10, "name": "H-shaped profile", "data": [(0.4, "Diameter [m)")]}


def test_abstract_members_and_their_base_bodies():
    assert pb._PileShape.__abstractmethods__ == frozenset({"_shape", "_data"})
    assert vars(pb._PileShape)["_shape"].fget.__annotations__ == {"return": "_Shape"}
    assert pb._PileShape._shape.fget(None) is None and pb._PileShape._data.fget(None) is None


# A shape whose attributes were changed after construction: its rows read the attributes in row order, as the
# list of rows does, so the first row that cannot be read or computed is the one that fails.
ROWS_IN_ORDER = [
    (pb.HShapedPile(1, 1, 10, 10), {"height": None, "thickness_web": "x"}, AttributeError, "height"),
    (pb.HShapedPile(1, 1, 10, 10), {"thickness_web": "x", "thickness_flange": None}, TypeError, "'str' and 'int'"),
    (pb.HShapedPile(1, 1, 10, 10), {"width": None, "thickness_flange": "x"}, AttributeError, "width"),
    (pb.HollowPile(1, 10), {"external_diameter": None, "wall_thickness": "x"}, AttributeError, "external_diameter"),
    (pb.HollowOpenPile(1, 10), {"wall_thickness": "x"}, TypeError, "'str' and 'int'"),
    (pb.RoundEnlPile(1, 0.5, 1), {"base_diameter": None, "base_height": None}, AttributeError, "base_diameter"),
]


@pytest.mark.parametrize("shape, changes, error, text", ROWS_IN_ORDER)
def test_rows_are_read_in_their_order(shape, changes, error, text):
    for name, value in changes.items():
        if value is None:
            delattr(shape, name)
        else:
            setattr(shape, name, value)
    with pytest.raises(error, match=text):
        shape._data
