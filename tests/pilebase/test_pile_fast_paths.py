"""The pile parts and models with the kit's fast paths on and off: the same results, records and errors."""

import gc

import numpy as np
import pytest

from zelvan.external import pilebase as pb
from zelvan.geo import GEFData

from support.helpers import fast_paths
from support.outcomes import assert_same_both_ways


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


# ---------------------------------------------------------------------------
# Shapes: the checks of their dimensions

BIG = 2**53 + 1   # an int that no double holds


@pytest.mark.parametrize("make", [
    lambda: pb.HollowPile(0.5, 10), lambda: pb.HollowPile(0.5, 250), lambda: pb.HollowPile(0.5, 249.99),
    lambda: pb.HollowPile(1, 10), lambda: pb.HollowPile(True, 1), lambda: pb.HollowPile(BIG, BIG),
    lambda: pb.HollowPile(float("nan"), 10), lambda: pb.HollowPile(0.5, Number(300)),
    lambda: pb.HollowPile(np.float64(0.5), 10), lambda: pb.HollowPile("0.5", 10),
    lambda: pb.HollowOpenPile(0.4, 200),
    lambda: pb.HShapedPile(0.4, 0.3, 10, 20), lambda: pb.HShapedPile(0.4, 0.01, 10, 20),
    lambda: pb.HShapedPile(0.04, 0.3, 10, 20), lambda: pb.HShapedPile(0.4, 0.3, 300, 20),
    lambda: pb.HShapedPile(1, 1, 1000, 500), lambda: pb.HShapedPile(1, 1, 999, 499),
    lambda: pb.HShapedPile(-BIG, BIG, -BIG, -BIG), lambda: pb.HShapedPile(0.4, None, 10, 20),
    lambda: pb.RectEnlPile(1.0, 1.2, 0.5, 0.4, 0.6), lambda: pb.RectEnlPile(1, 1, 0.5, 1, 0.5),
    lambda: pb.RectEnlPile(1.0, 1.2, 0.5, 1.0, 1.2), lambda: pb.RectEnlPile(BIG, BIG + 1, 0, BIG - 1, BIG),
    lambda: pb.LostTipPile(0.6, 0.4), lambda: pb.LostTipPile(0.4, 0.4), lambda: pb.LostTipPile(0.4, [0.3]),
    lambda: pb.RoundEnlPile(0.6, 0.4, 0.5), lambda: pb.DrivenBasePile(0.3, 0.4, 0.5),
])
def test_shapes_both_ways(make):
    def run():
        shape = make()
        return type(shape), vars(shape), shape._serialize()

    assert_same_both_ways(run)


# ---------------------------------------------------------------------------
# Records: every key in its place, with the fast paths on and off

def records():
    cpt = pb._CPT([[0.0, 1.0]], 0.0, imported=True, x=1.0)
    layers = [pb.ProfileLayer(-i, "Sand", ocr=2.0) for i in range(3)]
    config = pb._BearingPileTypeConfig(pb.PileType.CLOSED_STEEL, pb.PileSlipLayer.NONE)
    return {
        "material": lambda: pb._Material(pb.SoilType.CLAY, 17.0, 19.0, phi=30.0).serialize(),
        "cpt": cpt.serialize,
        "layer": layers[0]._serialize,
        "profile": lambda: pb._Profile(cpt, layers, 1.0, 2.0, -1.0, pile_tip_level=-20.0).serialize("P"),
        "shape": pb.RoundEnlPile(0.6, 0.4, 0.5)._serialize,
        "config": config.serialize,
        "tension config": pb._TensionPileTypeConfig(pb.PileType.CLOSED_STEEL, pb.PileTypeClayLoamPeat.USER_DEFINED,
                                                    pb.PileMaterial.STEEL, factor_clay_loam_peat=1.0).serialize,
        "pile type": lambda: pb._PileType(pb.HollowPile(0.5, 10), config).serialize("T"),
        "pile": lambda: pb._Pile(1.0, 2.0, load_max_min=(1, 2)).serialize("P"),
        "metadata": lambda: {k: v for k, v in pb.Metadata(title_1="t")._serialize().items() if k != "time"},
        "options": pb.TensionPilesCalculationOptions(pb.CalculationType.INDICATION_BEARING_CAPACITY, False,
                                                     trajectory_begin_end_interval=(0, -5, 1))._serialize,
    }


@pytest.mark.parametrize("name", records())
def test_records_both_ways(name):
    write = records()[name]
    assert_same_both_ways(write)


@pytest.mark.parametrize("name", records())
def test_records_keys_and_tracking_both_ways(name):
    write = records()[name]

    def run():
        record = write()
        return list(record), gc.is_tracked(record)

    assert_same_both_ways(run)


@pytest.mark.parametrize("load", [None, "untracked tuple", (1.0, []), [1.0, 2.0]])
def test_a_record_is_tracked_once_it_holds_what_may_be_in_a_cycle(load):
    if load == "untracked tuple":
        load = tuple([1.0, 2.0])
        gc.collect()   # leaves a tuple of numbers out of its walks
        assert not gc.is_tracked(load)

    def run():
        record = pb._Pile(1.0, 2.0, load_max_min=load).serialize("P")
        return record, gc.is_tracked(record)

    assert_same_both_ways(run)


def test_a_record_whose_base_writes_other_keys():
    # A configuration whose base writer is replaced: the keys it writes come after the bearing keys, whatever
    # they are.
    class Config(pb._BearingPileTypeConfig):
        pass

    base = pb._PileTypeConfig.serialize
    try:
        pb._PileTypeConfig.serialize = lambda self: {"material": 1, "extra": 2}
        config = Config(pb.PileType.CLOSED_STEEL, pb.PileSlipLayer.NONE)
        fast = assert_same_both_ways(config.serialize)
    finally:
        pb._PileTypeConfig.serialize = base
    assert list(fast[0][1])[-2:] == ["material", "extra"]


def test_a_record_that_fails_half_way_both_ways():
    class Failing(pb.ProfileLayer):
        @property
        def _ocr(self):
            raise RuntimeError("no ratio")

    layer = Failing.__new__(Failing)
    layer.__dict__.update(_top_level=0.0, _material="Sand", _ad_pore_pressure_at_top=0.0,
                          _ad_pore_pressure_at_bottom=0.0)
    assert_same_both_ways(layer._serialize)


# ---------------------------------------------------------------------------
# Constructors: the attributes stored, in their order, whatever the class does with them

def constructors():
    white = pb.Color.white() if hasattr(pb, "Color") else None
    return {
        "material": lambda: pb._Material(pb.SoilType.CLAY, 17.0, 19.0, white, phi=30.0),
        "cpt": lambda: pb._CPT([[0.0, 1.0]], 0.0, imported=False),
        "layer": lambda: pb.ProfileLayer(-2.5, "Clay", ocr=2.0),
        "profile": lambda: pb._Profile(None, [], 1.0, 2.0, -1.0, pile_tip_level=-20.0),
        "pile": lambda: pb._Pile(1.0, 2.0, surcharge=3.0),
        "metadata": lambda: pb.Metadata("f", title_1="t"),
        "options": lambda: pb.BearingPilesCalculationOptions(pb.CalculationType.BEARING_CAPACITY_AT_FIXED_PILE_TIP_LEVEL,
                                                             True, xi3=1.2),
        "config": lambda: pb._BearingPileTypeConfig(pb.PileType.CLOSED_STEEL, pb.PileSlipLayer.NONE),
        "round": lambda: pb.RoundPile(0.4),
        "round enlarged": lambda: pb.RoundEnlPile(0.6, 0.4, 0.5),
    }


@pytest.mark.parametrize("name", constructors())
def test_constructors_both_ways(name):
    make = constructors()[name]

    def run():
        made = [make() for _ in range(3)]   # the first stores teach the fast path, the others take it
        return [(type(part), list(vars(part).items())) for part in made]

    assert_same_both_ways(run)


class Recorded(pb.ProfileLayer):
    seen = []

    @property
    def _ocr(self):
        return self.__dict__["ocr"]

    @_ocr.setter
    def _ocr(self, value):
        Recorded.seen.append(value)
        self.__dict__["ocr"] = value


class Hooked(pb.ProfileLayer):
    def __setattr__(self, name, value):
        super().__setattr__(name, ("hooked", value))


class Early(pb.ProfileLayer):
    def __init__(self, *args):
        self.first = 1
        vars(self)   # the attributes are held in a dict from here on
        super().__init__(*args)


class Crowded(pb.ProfileLayer):
    def __init__(self, *args):
        for i in range(40):   # more names than the class's instances hold in place
            setattr(self, f"extra_{i}", i)
        super().__init__(*args)


@pytest.mark.parametrize("cls", [pb.ProfileLayer, Recorded, Hooked, Early, Crowded])
def test_stores_of_subclasses_both_ways(cls):
    def run():
        Recorded.seen.clear()
        made = [cls(-1.0 * i, "Sand", 0.0, 0.0, 1.5) for i in range(3)]
        return [list(vars(part).items()) for part in made], list(Recorded.seen)

    assert_same_both_ways(run)


def test_a_class_changed_after_its_stores_were_learnt():
    class Layer(pb.ProfileLayer):
        pass

    with fast_paths(True):
        for _ in range(3):
            Layer(0.0, "Sand")
        seen = []
        Layer._material = property(lambda self: "read", lambda self, value: seen.append(value))
        layer = Layer(0.0, "Clay")
        assert seen == ["Clay"] and "_material" not in vars(layer)
        del Layer._material
        layer = Layer(0.0, "Peat")
        assert list(vars(layer)) == ["_top_level", "_material", "_ad_pore_pressure_at_top",
                                     "_ad_pore_pressure_at_bottom", "_ocr"]


def test_stores_after_a_deletion_keep_the_order_of_a_store():
    with fast_paths(True):
        layer = pb.ProfileLayer(0.0, "Sand")
        del layer._material
        layer.__init__(1.0, "Clay")
        expected = ["_top_level", "_ad_pore_pressure_at_top", "_ad_pore_pressure_at_bottom", "_ocr", "_material"]
        assert list(vars(layer)) == expected and layer._material == "Clay" and layer._top_level == 1.0


# ---------------------------------------------------------------------------
# Records of parts whose stored values are read in place

class Stamp(__import__("datetime").datetime):
    def strftime(self, form):
        return "stamped " + super().strftime(form)


@pytest.mark.parametrize("file_date", [
    None, __import__("datetime").datetime(2024, 2, 29, 13, 5), __import__("datetime").date(1999, 12, 31),
    __import__("datetime").date(999, 1, 2), __import__("datetime").date(9999, 12, 31), Stamp(2020, 1, 1),
])
def test_cpt_dates_both_ways(file_date):
    assert_same_both_ways(lambda: pb._CPT([[0.0, 1.0]], 0.0, imported=True, file_date=file_date).serialize())


def test_a_cpt_date_that_has_no_strftime_both_ways():
    cpt = pb._CPT([[0.0, 1.0]], 0.0, imported=True, file_date="2020-01-01")
    assert_same_both_ways(cpt.serialize)


def test_records_of_parts_changed_after_they_were_made():
    def run():
        class Pile(pb._Pile):
            pass

        made = [Pile(float(i), 2.0, surcharge=3.0) for i in range(3)]
        first = [pile.serialize("P") for pile in made]
        del made[0]._surcharge
        made[1].__dict__["_x"] = "in a dict now"
        Pile._y = property(lambda self: "from the class")
        later = []
        for pile in made:
            try:
                later.append(pile.serialize("P"))
            except AttributeError as error:
                later.append(str(error))
        return first, later

    assert_same_both_ways(run)


def test_shape_kinds_read_through_the_instance_both_ways():
    class Kinds(__import__("enum").Enum):
        HOLLOW = (50, "Own hollow")

    def run():
        plain, shadowed = pb.HollowPile(0.5, 10), pb.HollowPile(0.5, 10)
        shadowed._Shape = Kinds
        other = type("Other", (pb.HollowPile,), {"_Shape": Kinds})(0.5, 10)
        return [shape._serialize() for shape in (plain, shadowed, other)], list(vars(shadowed))

    assert_same_both_ways(run)


# ---------------------------------------------------------------------------
# Calling the parts whose metaclass is ABCMeta

@pytest.mark.parametrize("call", [
    lambda: pb.RectEnlPile(1.0, 1.2, 0.5, 0.4, 0.6),
    lambda: pb.RectEnlPile(base_width=1.0, base_length=1.2, base_height=0.5, shaft_width=0.4, shaft_length=0.6),
    lambda: pb.HollowPile(0.5, wall_thickness=10),
    lambda: pb.RoundEnlPile(0.6, 0.4),
    lambda: pb.RoundEnlPile(0.6, 0.4, 0.5, 1.0),
    lambda: pb.HollowPile(0.5, 10, colour="red"),
    lambda: pb.HollowPile(0.5, 300),
    lambda: pb._PileShape(),
    lambda: pb._BearingPileTypeConfig(pb.PileType.CLOSED_STEEL, slip_layer=pb.PileSlipLayer.NONE),
    lambda: pb._BearingPileTypeConfig(pb.PileType.CLOSED_STEEL),
])
def test_calls_of_abc_parts_both_ways(call):
    def run():
        made = [call() for _ in range(3)]
        return [(type(part), list(vars(part).items())) for part in made]

    assert_same_both_ways(run)


def test_a_subclass_of_a_shape_with_an_init_of_its_own():
    class Marked(pb.HollowPile):
        def __init__(self, external_diameter, wall_thickness, mark):
            super().__init__(external_diameter, wall_thickness)
            self.mark = mark

    def run():
        return [list(vars(Marked(0.5, 10, i)).items()) for i in range(3)]

    assert_same_both_ways(run)


def test_a_call_slot_given_to_abcmeta_later_is_taken():
    import abc

    seen = []

    def call(cls, *args, **kwargs):
        if cls is pb.HollowPile:
            seen.append((args, kwargs))
        return type.__call__(cls, *args, **kwargs)

    pb.HollowPile(0.5, 10)   # called once the usual way first
    abc.ABCMeta.__call__ = call
    try:
        with fast_paths(True):
            shape = pb.HollowPile(0.5, wall_thickness=10)
    finally:
        del abc.ABCMeta.__call__
    assert seen == [((0.5,), {"wall_thickness": 10})] and shape.wall_thickness == 10


def test_other_abcs_are_called_as_before():
    import abc

    class Base(abc.ABC):
        @abc.abstractmethod
        def f(self):
            ...

    class Made(Base):
        def __init__(self, value):
            self.value = value

        def f(self):
            return self.value

    class Counting(abc.ABCMeta):
        calls = 0

        def __call__(cls, *args, **kwargs):
            Counting.calls += 1
            return super().__call__(*args, **kwargs)

    class Counted(metaclass=Counting):
        pass

    with fast_paths(True):
        with pytest.raises(TypeError, match="abstract"):
            Base()
        assert Made(3).f() == 3
        Counted()
        Counted()
    assert Counting.calls == 2


# ---------------------------------------------------------------------------
# Metadata: the instant read whenever a clock other than datetime's own may see it

@pytest.mark.parametrize("current_date, current_time", [(False, False), (True, False), (False, True), (0, None)])
def test_metadata_records_and_clock_reads_both_ways(monkeypatch, current_date, current_time):
    real = pb.datetime
    reads = []

    class Clock(real):
        @classmethod
        def now(cls, tz=None):
            reads.append(cls)
            return real(2024, 2, 29, 13, 5, 9)

    def run():
        reads.clear()
        metadata = pb.Metadata("f", current_date=current_date, current_time=current_time)
        with monkeypatch.context() as patch:
            patch.setattr(pb, "datetime", Clock)
            patched = [metadata._serialize() for _ in range(2)]
        plain = metadata._serialize()
        if current_date or current_time:
            plain = {key: value for key, value in plain.items() if key not in ("date", "time")}
        return patched, plain, len(reads)


def test_a_store_whose_replaced_value_adds_a_name_teaches_the_right_place():
    # The place of a name is learnt from a store that replaces a value: the old value's finaliser adds another
    # name holding the same object, so the name stored last is not the one whose place is learnt.
    def run():
        class Round(pb.RoundPile):
            pass

        shape = Round(1.0)
        Round.changed = True   # the places learnt so far no longer hold

        class Adds:
            def __del__(self):
                shape.added = 5

        shape.diameter = Adds()
        shape.__init__(5)
        shape.__init__(7)
        return vars(shape), shape._serialize()

    assert_same_both_ways(run)


class Lookalike(__import__("enum").Enum):
    CLOSED_STEEL = 1
    ACCORDING_TO_STANDARD = 2


class NumberedType(__import__("enum").IntEnum):
    CLOSED_STEEL = 1
    USER_DEFINED = 2


def bearing_config(**stored):
    config = pb._BearingPileTypeConfig(pb.PileType.CLOSED_STEEL, pb.PileSlipLayer.NONE, pb.PileType.CLOSED_STEEL,
                                       pb.PileTypeClayLoamPeat.ACCORDING_TO_STANDARD, None, None,
                                       pb.PileMaterial.STEEL)
    for name, value in stored.items():
        setattr(config, name, value)
    return config


STORED_MEMBERS = [pb.PileType.CLOSED_STEEL, pb.PileTypeClayLoamPeat.ACCORDING_TO_STANDARD,
                  pb.PileTypeClayLoamPeat.USER_DEFINED, Lookalike.CLOSED_STEEL, Lookalike.ACCORDING_TO_STANDARD,
                  NumberedType.CLOSED_STEEL, NumberedType.USER_DEFINED, "USER_DEFINED", None]


@pytest.mark.parametrize("member", STORED_MEMBERS, ids=repr)
@pytest.mark.parametrize("attr", ["_pile_type", "_type_p", "_type_sand_gravel", "_type_clay_loam_peat", "_material"])
def test_naming_texts_of_any_stored_member_both_ways(attr, member):
    # A member of another class with the same name hashes alike but is not the table's key.
    config = bearing_config(**{attr: member})
    assert_same_both_ways(lambda: (config.serialize(), config.serialize()))
    tension = pb._TensionPileTypeConfig(pb.PileType.CLOSED_STEEL, pb.PileTypeClayLoamPeat.ACCORDING_TO_STANDARD,
                                        pb.PileMaterial.STEEL)
    setattr(tension, attr, member)
    assert_same_both_ways(lambda: (tension.serialize(), tension.serialize()))


def swap_texts():
    """The members of PileTypeClayLoamPeat hashed under each other's names, then as they were."""
    clay = pb.PileTypeClayLoamPeat
    standard, user = clay.ACCORDING_TO_STANDARD, clay.USER_DEFINED
    standard._name_, user._name_ = user._name_, standard._name_
    try:
        return bearing_config().serialize()
    finally:
        standard._name_, user._name_ = user._name_, standard._name_


class OwnNaming(pb._BearingPileTypeConfig):
    @property
    def _type_clay_naming(self):
        return {pb.PileTypeClayLoamPeat.ACCORDING_TO_STANDARD: "own text"}


class Renaming(pb._BearingPileTypeConfig):
    pass


def test_clay_naming_replaced_or_hostile_both_ways():
    clay = pb.PileTypeClayLoamPeat
    # a subclass's own property, a property given another getter, a getter that is no longer the class's own
    assert_same_both_ways(lambda: OwnNaming(pb.PileType.CLOSED_STEEL, pb.PileSlipLayer.NONE,
                                            type_clay_loam_peat=clay.ACCORDING_TO_STANDARD).serialize())
    config = Renaming(pb.PileType.CLOSED_STEEL, pb.PileSlipLayer.NONE, type_clay_loam_peat=clay.USER_DEFINED,
                      factor_clay_loam_peat=1.0)
    assert_same_both_ways(config.serialize)
    Renaming._type_clay_naming = property(pb._TensionPileTypeConfig._type_clay_naming.fget)
    assert_same_both_ways(config.serialize)
    Renaming._type_clay_naming.__init__(lambda self: {clay.USER_DEFINED: "reinitialised"})
    assert_same_both_ways(config.serialize)
    del Renaming._type_clay_naming
    # members renamed (their hashes follow), a member without a name, the class given a hash of its own
    assert_same_both_ways(swap_texts)
    standard = clay.ACCORDING_TO_STANDARD
    held = list(vars(standard).items())
    del standard._name_
    try:
        assert_same_both_ways(lambda: bearing_config().serialize())
    finally:
        vars(standard).clear()   # the member's dict as it was, in its order
        vars(standard).update(held)
    clay.__hash__ = lambda self: 3
    try:
        assert_same_both_ways(lambda: bearing_config().serialize())
    finally:
        del clay.__hash__
    assert_same_both_ways(lambda: bearing_config().serialize())


def test_naming_tables_changed_between_reads_both_ways():
    naming = pb._TYPE_NAMING
    member = pb.PileType.CLOSED_STEEL
    saved = list(naming.items())

    def run():
        config = bearing_config()
        first = config.serialize()
        naming[member] = "replaced"
        try:
            second = config.serialize()
            del naming[member]
            try:
                config.serialize()
            except KeyError as error:
                third = repr(error)
        finally:
            naming.clear()   # the table as it was, in its order
            naming.update(saved)
        return first, second, third, config.serialize()

    assert_same_both_ways(run)


class Python(pb.HollowPile):
    """Properties of its own, written in Python."""

    @property
    def _data(self):
        return [("own", self.internal_diameter)]

    @property
    def internal_diameter(self):
        return "inner"


class Getattr(pb.HollowPile):
    def __getattr__(self, name):
        return ("looked up", name)


class Reinitialised(pb.HollowPile):
    _shape = property(pb.HollowOpenPile._shape.fget)


@pytest.mark.parametrize("make", [
    lambda: pb.HollowPile(0.5, 10), lambda: pb.RoundEnlPile(0.6, 0.4, 0.5), lambda: Python(0.5, 10),
    lambda: Getattr(0.5, 10), lambda: Reinitialised(0.5, 10),
])
def test_shape_properties_read_before_and_after_the_dict_is_made_both_ways(make):
    def run():
        shape = make()
        first = shape._serialize()
        shape.__dict__["_data"] = "hidden by the property"
        return first, shape._serialize(), shape.internal_diameter if hasattr(shape, "wall_thickness") else None

    assert_same_both_ways(run)


def test_shape_properties_replaced_on_the_class_both_ways():
    class Shape(pb.HollowPile):
        pass

    def run():
        shape = Shape(0.5, 10)
        seen = [shape._serialize()]
        Shape._data = property(lambda self: "replaced")
        seen.append(shape._serialize())
        Shape._data.__init__(pb.LostTipPile._data.fget)
        seen.append(shape._serialize())
        Shape._data.__init__(None)
        try:
            shape._serialize()
        except AttributeError as error:
            seen.append(str(error))
        del Shape._data
        Shape.internal_diameter = 7
        seen.append(shape._serialize())
        del Shape.internal_diameter
        seen.append(shape._serialize())
        return seen

    assert_same_both_ways(run)
