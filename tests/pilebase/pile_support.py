"""Stand-ins for the parts of a pile model, for the tests of the models themselves.

The fixture `parts` puts recording classes in place of the part constructors that the models call
(`_Material`, `_CPT`, `_Profile`, `_BearingPileTypeConfig`, `_TensionPileTypeConfig`, `_PileType`, `_Pile` and
`Metadata`): each keeps the positional and keyword arguments it was made with, in order, and writes a small
record of them, so a test sees exactly how a model called a part and what it did with the part afterwards.
"""

import types

import pytest

from zelvan.external import pilebase as pb


def plain(value):
    """A value as a JSON record holds it: an enumeration member by its value."""
    return value.value if hasattr(value, "value") else value


class RecordingPart:
    """A part made with any arguments; `args` and `kwargs` keep them, `record` writes them."""

    made = []   # every part made while the fixture is active, in order

    def __init__(self, *args, **kwargs):
        self.args, self.kwargs = args, kwargs
        RecordingPart.made.append(self)

    def record(self):
        return {"args": [plain(a) for a in self.args], "kwargs": {k: plain(v) for k, v in self.kwargs.items()}}

    serialize = record


class Material(RecordingPart):
    def serialize(self):
        color = self.args[3] if len(self.args) > 3 else self.kwargs.get("color")
        return {"color": color.deltares if color else 16777215, "soil_type": plain(self.args[0]),
                "gam_dry": self.args[1], "gam_wet": self.args[2]}


class CPT(RecordingPart):
    def serialize(self):
        return {"measurements": self.args[0], "ground_level": self.args[1]}


class Profile(RecordingPart):
    @property
    def layers(self):
        return self.args[1]

    def serialize(self, name):
        return {"name": name, "cpt": self.args[0].serialize(), "layers": [layer._serialize() for layer in self.layers]}


class PileType(RecordingPart):
    def serialize(self, name):
        return {"name": name, "shape": {"num": 0, "name": "Round pile", "data": [(0.4, "Diameter [m)")]},
                "config": self.args[1].record()}


class Pile(RecordingPart):
    def serialize(self, name):
        return {"name": name, "x": self.args[0], "y": self.args[1], **self.kwargs}


class Metadata(RecordingPart):
    def _serialize(self):
        return {"date": "01/01/1900", "title_1": self.kwargs.get("title_1", "-")}


class Layer:
    """A profile layer: the level of its top and the name of its material."""

    def __init__(self, top_level, material):
        self._top_level, self._material = top_level, material

    def _serialize(self):
        return {"top_level": self._top_level, "material": self._material}


class Options:
    """Calculation options: the main calculation type (settable) and a small record."""

    def __init__(self, main=None):
        self._main_calculation_type = main or pb._MainCalculationType.PRELIMINARY_DESIGN

    def _serialize(self):
        return {"main_calculation_type": self._main_calculation_type.value, "calculation_type": 3}


@pytest.fixture
def parts(monkeypatch):
    """The recording part classes in the pile module, by their names there."""
    RecordingPart.made = []
    classes = types.SimpleNamespace(
        _Material=Material, _CPT=CPT, _Profile=Profile, _BearingPileTypeConfig=type("Config", (RecordingPart,), {}),
        _TensionPileTypeConfig=type("Config", (RecordingPart,), {}), _PileType=PileType, _Pile=Pile,
        Metadata=Metadata)
    for name, cls in vars(classes).items():
        monkeypatch.setattr(pb, name, cls)
    classes.made = RecordingPart.made
    classes.options = Options
    classes.layer = Layer
    return classes


def bare_model(model_class, options=None, **kwargs):
    """A model of `model_class` without default materials."""
    return model_class(pb.ConstructionSequence.CPT_EXCAVATION_INSTALL, options or Options(), 0.0,
                       create_default_materials=False, **kwargs)


class Platform:
    """A stand-in for the platform calls of `generate_input_file` (API, the add-on call, File.from_url) that
    records them in order; `post_error` makes the add-on call raise, `urls` is what the API gives for a new
    temporary location."""

    def __init__(self):
        self.calls = []
        self.uploaded = None
        self.post_error = None
        self.urls = ("http://up/", {"key": "k"}, "http://down/")
        self.content = b"INPUT FILE"
        platform = self

        class API:
            def __init__(self, *args):
                platform.calls.append(("API", args))

            def _upload_temporary_file(self, file):
                platform.calls.append(("upload", type(file).__name__, file.tell()))
                platform.uploaded = file.getvalue()
                return "http://in/"

            def _generate_temporary_file_urls(self):
                platform.calls.append(("urls",))
                return platform.urls

        class File:
            def __init__(self, url):
                self.url = url

            @classmethod
            def from_url(cls, url):
                platform.calls.append(("from_url", url))
                return cls(url)

            def getvalue_binary(self):
                platform.calls.append(("read", self.url))
                return platform.content

        def post(*args, **kwargs):
            platform.calls.append(("post", args, kwargs))
            if platform.post_error is not None:
                raise platform.post_error
            return {"status": "done"}

        self.API, self.File, self.post = API, File, post


@pytest.fixture
def platform(monkeypatch):
    """The recording platform calls in the pile module."""
    fake = Platform()
    monkeypatch.setattr(pb, "API", fake.API)
    monkeypatch.setattr(pb, "File", fake.File)
    monkeypatch.setattr(pb, "_post_on_addon_endpoint", fake.post)
    return fake


def complete_model(model_class, parts, options=None, **kwargs):
    """A model with one material, profile, pile type and pile, made through the public methods (with the
    recording parts)."""
    model = bare_model(model_class, options, **kwargs)
    if issubclass(model_class, pb.BearingPilesModel):
        model.create_material("Sand", pb.SoilType.SAND, 18.0, 20.0, 32.5)
        model.create_profile("CPT 1", [parts.layer(0.0, "Sand")], 1.0, 2.0, [(0.5, 1.25), (-0.5, 2.5)], -1.0, -8.0,
                             1.0, 0.0, -2.0, 0.1)
        model.create_pile_type("Round", "shape", pb.PileType.BORED_DRILLING, pb.PileSlipLayer.NONE)
        model.create_pile("P1", 0.0, 0.0, 0.5, 0.0, 500.0, 400.0)
    else:
        model.create_material("Sand", pb.SoilType.SAND, 18.0, 20.0, 32.5)
        model.create_profile("CPT 1", [parts.layer(0.0, "Sand")], 1.0, 2.0, [(0.5, 1.25), (-0.5, 2.5)], -1.0, -8.0,
                             -0.5)
        model.create_pile_type("Hollow", "shape", pb.PileType.CLOSED_STEEL,
                               pb.PileTypeClayLoamPeat.ACCORDING_TO_STANDARD, pb.PileMaterial.STEEL)
        model.create_pile("P1", 0.0, 0.0, 0.5, (200.0, -50.0))
    return model
